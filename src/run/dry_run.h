// The dry run (--dry-run): a whole run that reads what a run reads and writes nothing,
// and shows on standard output what it would do: each action's console line (whatever
// `report` says), the recipient and subject of each message, with --show-messages its
// text, and the figures of the statistics screen. What a stopped run left in the journal
// is shown as the run would deal with it: each message delivered or dropped, and each
// greeting and subscription not repeated.
//
// Nothing is written: no record, message, log line, zok.dat, subscription list or
// screen file. USERS.BBS is opened read-only and the message base is only inspected,
// read-only and without its lock, so a dry run never holds up a node.

#ifndef ZOK_RUN_DRY_RUN_H_
#define ZOK_RUN_DRY_RUN_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/settings.h"
#include "notify/composed_message.h"
#include "notify/message_context.h"
#include "notify/notification.h"
#include "support/activity_log.h"
#include "support/outcome.h"
#include "users/user_pass.h"
#include "users/user_record.h"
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
  /// Under the console line of a message of a stopped run that the run would deliver
  /// (shown already): its "To:" and "Subject:" and, with --show-messages, its text.
  void ShowDelivery(const ComposedMessage& message) const;
  /// Where the run would first set the base of `areaId` right of what a stopped writer
  /// left (a journal is there): what the consistency checker finds in it, under one
  /// line, since what the dry run then shows is read from the base as it is. Nothing
  /// when it finds nothing.
  void ShowRepair(std::string_view areaId) const;
  /// Keeps record `number` of USERS.BBS as the run would write it before the pass.
  void KeepRecord(std::int64_t number, const UserRecord& record);
  /// The record KeepRecord kept for `number`, or null.
  const UserRecord* KeptRecord(std::int64_t number) const;
  void ShowNotRepeated(const std::string& text) override;
  const UserRecord* AsWritten(std::uint32_t number, const UserRecord* read) override;
  /// The figures the statistics screen `statscrn` would show.
  void ShowFigures(const std::string& statscrn, const UserStatistics& stats) const;
  /// The closing line.
  void ShowEnd() const;

 private:
  // "To:", "Subject:" and, with --show-messages, the text of a message.
  void ShowMessage(const std::string& to, const std::string& subject,
                   const std::vector<std::string>& text) const;

  bool showMessages_;
  const Settings* settings_ = nullptr;
  const TemplateTexts* templates_ = nullptr;
  ActivityLog* log_ = nullptr;
  std::map<std::int64_t, UserRecord> kept_;  // by record number
};

}  // namespace zok

#endif  // ZOK_RUN_DRY_RUN_H_
