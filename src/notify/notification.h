// Notification messages: one personal message to the current user, composed from a
// template, posted through the area factory into the configured message area.

#ifndef ZOK_NOTIFY_NOTIFICATION_H_
#define ZOK_NOTIFY_NOTIFICATION_H_

#include <string_view>

#include "config/settings.h"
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

/// Composes the message to context.user: header fields from the settings and the clock,
/// the PID and MSGID control lines (drawing a fresh serial), then the template's lines
/// with their macros replaced. Answers the error of a template that cannot be read. A
/// notification without a template file name carries only its two control lines (the
/// program runs unattended; it never reads standard input).
[[nodiscard]] ErrorCode ComposeNotification(const MessageContext& context,
                                            const Settings& settings, MsgIdSerials* serials,
                                            ComposedMessage* message);

/// The step of storing a message that failed, and its code.
enum class PostStep { kNone, kOpen, kWrite, kClose };
struct PostResult {
  PostStep failed = PostStep::kNone;
  ErrorCode code = kOk;  // the code WriteMessage answered
};

/// Stores a composed message in the area `areaId` and closes the area again.
PostResult StoreComposed(const ComposedMessage& message, std::string_view areaId);

/// Stops the run for a failed store with its console and log lines and exit code 1;
/// carries on after a store that worked.
Outcome ReportPostFailure(const PostResult& result, ActivityLog* log);

/// StoreComposed, then ReportPostFailure.
Outcome PostNotification(const ComposedMessage& message, std::string_view areaId,
                         ActivityLog* log);

/// When `active`, stops the run (console, log, exit 1) unless a file `path` exists.
Outcome CheckTemplateFile(std::string_view path, bool active, ActivityLog* log);

}  // namespace zok

#endif  // ZOK_NOTIFY_NOTIFICATION_H_
