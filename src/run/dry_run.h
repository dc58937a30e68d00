// The dry run (--dry-run): a whole run that reads what a run reads and writes nothing,
// and shows on standard output what it would do: each action's console line (whatever
// `report` says), the recipient and subject of each message, with --show-messages its
// text, and the figures of the statistics screen.
//
// Nothing is written: no record, message, log line, zok.dat, subscription list or
// screen file. USERS.BBS is opened read-only and the message base is only inspected,
// read-only and without its lock, so a dry run never holds up a node.

#ifndef ZOK_RUN_DRY_RUN_H_
#define ZOK_RUN_DRY_RUN_H_

#include <string>

#include "config/settings.h"
#include "notify/message_context.h"
#include "notify/notification.h"
#include "support/activity_log.h"
#include "support/outcome.h"
#include "users/user_pass.h"
#include "users/user_statistics.h"

namespace zok {

class DryRun final : public PassPreview {
 public:
  explicit DryRun(bool showMessages) : showMessages_(showMessages) {}

  /// Binds the run's settings, the templates it read and its log (never opened in a dry
  /// run); before the pass.
  void Bind(const Settings* settings, const TemplateTexts* templates, ActivityLog* log) {
    settings_ = settings;
    templates_ = templates;
    log_ = log;
  }

  /// The line after the banner that says nothing will be written.
  void ShowStart() const;
  /// The action's console line, then "To:" and "Subject:" of its message and, with
  /// --show-messages, the text. A base that would not open or a template that cannot
  /// be read stops the run as it would stop a real one.
  Outcome Announce(const MessageContext& message, const std::string& consoleText) override;
  /// The figures the statistics screen `statscrn` would show.
  void ShowFigures(const std::string& statscrn, const UserStatistics& stats) const;
  /// The closing line.
  void ShowEnd() const;

 private:
  bool showMessages_;
  const Settings* settings_ = nullptr;
  const TemplateTexts* templates_ = nullptr;
  ActivityLog* log_ = nullptr;
};

}  // namespace zok

#endif  // ZOK_RUN_DRY_RUN_H_
