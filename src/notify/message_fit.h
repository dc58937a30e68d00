// Whether a notification fits the message base it goes to, known before anything is
// written: a Hudson message holds at most 64 text blocks of 255 characters, and a text
// longer than that is refused by the base (code 5002) only when it is written, which in
// a run is after the user's record has changed. JAM messages have no such limit.
//
// The run calls TemplateFitsBase for every template it may send at its start, and
// MessageFitCode for every message before the record changes; --check and the dry run
// call TemplateFitsBase too, so all of them find the same templates too long.

#ifndef ZOK_NOTIFY_MESSAGE_FIT_H_
#define ZOK_NOTIFY_MESSAGE_FIT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "notify/composed_message.h"
#include "support/error_code.h"

namespace zok {

/// The most text characters a message of the settings' base can hold, each line with
/// its line end (CR), control lines included; 0 for a base without a limit.
std::size_t MessageTextLimit(const Settings& settings);

/// 0 when `message` fits the base the settings name; otherwise the code the base's
/// WriteMessage would answer for it (5002, text too long for a Hudson message).
[[nodiscard]] ErrorCode MessageFitCode(const ComposedMessage& message, const Settings& settings);
/// MessageFitCode for the base of the area `areaId`, which may be another than the one
/// the settings name now (a message a stopped run composed).
[[nodiscard]] ErrorCode MessageFitCodeInArea(const ComposedMessage& message,
                                             std::string_view areaId);

/// Whether every message composed from the template `lines` (as read, before macros)
/// fits the base the settings name, whoever it goes to: each macro is given the longest
/// value it can take (a 35-character name, 11-character figures, 5-digit levels), and
/// the PID and MSGID control lines are counted with the settings' address.
[[nodiscard]] bool TemplateFitsBase(const std::vector<std::string>& lines,
                                    const Settings& settings);

}  // namespace zok

#endif  // ZOK_NOTIFY_MESSAGE_FIT_H_
