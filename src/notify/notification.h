// Notification messages: one personal message to the current user, composed from a
// template, posted through the area factory into the configured message area.
//
// Composing and posting are apart: the journal keeps a composed message before the
// user's record changes, and a later run can post it byte for byte as composed.

#ifndef ZOK_NOTIFY_NOTIFICATION_H_
#define ZOK_NOTIFY_NOTIFICATION_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "msgbase/area_factory.h"
#include "notify/composed_message.h"
#include "notify/message_context.h"
#include "notify/msgid_serial.h"
#include "support/activity_log.h"
#include "support/error_code.h"
#include "support/outcome.h"

namespace zok {

/// Stops the run the way every reported fatal condition does: the console line (the
/// status mark and " " + text), the text in the log, the log closed, exit code 1.
Outcome FatalError(std::string_view text, ActivityLog* log);
/// The run stops as for a base that cannot be opened (`code` the area's answer, or the
/// failure of a read in it); standard error says why.
Outcome BaseOpenFailure(const Settings& settings, ErrorCode code, ActivityLog* log);

/// The templates of a run, read whole by the start-up check (CheckTemplateFile): every
/// message of the run is composed from that text, so a template is read once a run,
/// not once a message, and a template edited or removed while the run goes on changes
/// nothing in it (the next run reads it afresh).
struct TemplateTexts {
  std::map<std::string, std::vector<std::string>, std::less<>> lines;  // by path, as named
};

/// The template's lines with their macros replaced, as the message carries them; none
/// without a template file name. The text comes from `texts` when it holds the
/// template, else from the file. Answers the template's read error.
[[nodiscard]] ErrorCode ComposeText(const MessageContext& context, const Settings& settings,
                                    const TemplateTexts* texts, std::vector<std::string>* lines);

/// Composes the message to context.user: header fields from the settings and the clock,
/// the PID and MSGID control lines (drawing a fresh serial), then the template's lines
/// with their macros replaced. Answers the error of a template that cannot be read. A
/// notification without a template file name carries only its two control lines (the
/// program runs unattended; it never reads standard input).
[[nodiscard]] ErrorCode ComposeNotification(const MessageContext& context, const Settings& settings,
                                            const TemplateTexts* texts, MsgIdSerials* serials,
                                            ComposedMessage* message);

/// The step of storing a message that failed, and its code.
enum class PostStep { kNone, kOpen, kWrite };
struct PostResult {
  PostStep failed = PostStep::kNone;
  ErrorCode code = kOk;    // what Open or WriteMessage answered
  std::string repairNote;  // what the base set right on the way (see MessageBase)
};

/// The area a run posts its messages to. It is opened by the first message and stays
/// open for the run's others, closed by ClosePostingArea at the end of the pass: every
/// open is deny-none on Linux, so an open area holds up no other node, and opening the
/// base's files for every message cost more calls than writing it. Each message still
/// makes sure under the base lock that the files are the ones the names lead to.
struct PostingArea {
  AreaRef area;  // empty until the first message, and again after a failed one
};

/// Stores a composed message in the area `areaId`, opening it into *posting unless it is
/// open there already. When another program replaced the base's files since the last
/// message (the write answers kFileReplaced, having written nothing), the area is opened
/// afresh and the message written there. After a failure the area is left as the
/// failing step left it, and *posting empty.
PostResult StoreComposed(const ComposedMessage& message, std::string_view areaId,
                         PostingArea* posting);

/// Closes the area the run posted to, if it did; stops the run when closing fails, as
/// for any message base that does not close.
Outcome ClosePostingArea(PostingArea* posting, ActivityLog* log);

/// Logs a repair the base made, then stops the run for a failed store with its console
/// and log lines, a line on standard error that says where and why, and exit code 1;
/// carries on after a store that worked.
Outcome ReportPostFailure(const ComposedMessage& message, const PostResult& result,
                          const Settings& settings, ActivityLog* log);

/// StoreComposed, then ReportPostFailure.
Outcome PostNotification(const ComposedMessage& message, const Settings& settings,
                         PostingArea* posting, ActivityLog* log);

/// Lets the base set right what a writer that died half-way left behind (counters
/// behind, records past the last whole message), under its own lock, and logs what it
/// did. A base that does not open is left to the first message to report.
Outcome RepairMessageBase(std::string_view areaId, ActivityLog* log);

/// What posting would do, writing nothing: the base is inspected read-only, without a
/// lock (a Hudson base the first message would create counts as one that opens), and
/// the text is composed into *lines. Stops the run as posting would for a base that
/// does not open or a template that cannot be read.
Outcome PreviewNotification(const MessageContext& context, const Settings& settings,
                            const TemplateTexts* texts, ActivityLog* log,
                            std::vector<std::string>* lines);

/// When `active`, stops the run (console, log, exit 1) unless a regular file `path`
/// exists, as an I/O failure (its DOS error number) unless it can be read whole, and
/// (console, log, exit 1) when a message from it may not fit the settings' base
/// (TemplateFitsBase); keeps what it read in *texts.
Outcome CheckTemplateFile(std::string_view path, bool active, const Settings& settings,
                          ActivityLog* log, TemplateTexts* texts);

}  // namespace zok

#endif  // ZOK_NOTIFY_NOTIFICATION_H_
