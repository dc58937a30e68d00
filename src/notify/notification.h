// Notification messages: one personal message to the current user, composed from a
// template, posted through the area factory into the configured message area.

#ifndef ZOK_NOTIFY_NOTIFICATION_H_
#define ZOK_NOTIFY_NOTIFICATION_H_

#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "notify/message_context.h"
#include "notify/msgid_serial.h"
#include "support/activity_log.h"
#include "support/outcome.h"

namespace zok {

/// Stops the run the way every reported fatal condition does: the console line (the
/// status mark and " " + text), the text in the log, the log closed, exit code 1.
Outcome FatalError(std::string_view text, ActivityLog* log);

/// Composes and stores one message to context.user and closes the area again. Any
/// failure stops the run: a base that cannot be opened, written or closed with its
/// console and log lines and exit code 1, a template that cannot be read as an I/O
/// failure with its DOS error number. A notification without a template file name
/// carries only its two control lines (the program runs unattended; it never reads
/// standard input).
Outcome SendNotification(const MessageContext& context, const Settings& settings,
                         MsgIdSerials* serials, ActivityLog* log);

/// The template's lines with their macros replaced, as the message carries them; none
/// without a template file name. Answers the template's read error.
[[nodiscard]] ErrorCode ComposeText(const MessageContext& context, const Settings& settings,
                                    std::vector<std::string>* lines);

/// What SendNotification would do, writing nothing: the base is inspected read-only,
/// without a lock (a Hudson base the first message would create counts as one that
/// opens), and the text is composed into *lines. Stops the run as SendNotification
/// would for a base that does not open or a template that cannot be read.
Outcome PreviewNotification(const MessageContext& context, const Settings& settings,
                            ActivityLog* log, std::vector<std::string>* lines);

/// When `active`, stops the run (console, log, exit 1) unless a regular file `path`
/// exists, and as an I/O failure (its DOS error number) unless it can be read whole.
Outcome CheckTemplateFile(std::string_view path, bool active, ActivityLog* log);

}  // namespace zok

#endif  // ZOK_NOTIFY_NOTIFICATION_H_
