/*
 * Finds a composed message's MSGID control line and replays the whole record onto a message base,
 * header fields before its lines; the closing write is left to the caller.
 */
#include "notify/composed_message.h"

namespace zok {

std::string_view MsgIdLine(const ComposedMessage& message) {
  for (const std::string& line : message.lines) {
    if (line.starts_with("\x01MSGID: ")) return line;
  }
  // With no matching line this answers an empty view; a found view points into `message.lines`.
  return {};
}

void ComposeOnBase(const ComposedMessage& message, MessageBase* base) {
  base->SetMailType(message.mailType);
  base->BeginMessage();
  base->SetFrom(message.from);
  base->SetTo(message.to);
  base->SetSubject(message.subject);
  base->SetDate(message.date);
  base->SetTime(message.time);
  base->SetOutbound(message.outbound);
  base->SetReplyTo(message.replyTo);
  base->SetPrivate(message.privateMessage);
  for (const std::string& line : message.lines) base->AppendLine(line);
}

}  // namespace zok
