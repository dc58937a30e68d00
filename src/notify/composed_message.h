// A notification as it goes into the message base: every header field and every line
// of its text, control lines included. Composing reads the template and the clock and
// draws the MSGID serial; posting needs nothing but this record and the area, so a
// message composed by one run can be posted by the next, byte for byte the same.

#ifndef ZOK_NOTIFY_COMPOSED_MESSAGE_H_
#define ZOK_NOTIFY_COMPOSED_MESSAGE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/message_base.h"

namespace zok {

struct ComposedMessage {
  std::string from;
  std::string to;
  std::string subject;
  std::string date;  // "MM-DD-YY"
  std::string time;  // "HH:MM:SS"; the bases keep hour and minute
  std::uint8_t mailType = kMailLocal;
  bool outbound = true;
  bool privateMessage = false;
  std::int32_t replyTo = 0;
  std::vector<std::string> lines;  // each posted with AppendLine
};

/// The message's "\x01MSGID: ..." line, empty when it has none.
std::string_view MsgIdLine(const ComposedMessage& message);

/// Composes `message` on `base` from BeginMessage to the last line, in the order the
/// bases have always been driven; WriteMessage is the caller's.
void ComposeOnBase(const ComposedMessage& message, MessageBase* base);

}  // namespace zok

#endif  // ZOK_NOTIFY_COMPOSED_MESSAGE_H_
