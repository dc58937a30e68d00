// The values one notification is composed from.
//
// One record for the whole run: the user pass and the subscription step set the
// fields of each action before sending, and never clear the others, so a field an
// action does not set keeps the value of an earlier action.

#ifndef ZOK_NOTIFY_MESSAGE_CONTEXT_H_
#define ZOK_NOTIFY_MESSAGE_CONTEXT_H_

#include <cstdint>
#include <string>

namespace zok {

/// The user a notification goes to: the name and the figures the macros show.
struct Recipient {
  std::string name;
  std::int32_t calls = 0;
  std::int32_t uploadK = 0;
  std::int32_t uploadF = 0;
  std::int32_t downloadK = 0;
  std::int32_t downloadF = 0;
  std::uint16_t messages = 0;
};

struct MessageContext {
  std::string subject;
  std::string textFile;  // path of the template
  std::uint16_t fromLevel = 0;
  std::uint16_t toLevel = 0;
  std::string requiredRatio;    // "1:" and N of the rule
  std::string currentRatio;     // "1:" and the user's own ratio
  std::uint8_t ratioEntry = 0;  // 1-based position of the ratio rule that acted last
  Recipient user;               // as last written
};

/// Whether the action sends a message: a kind of message goes out only with both its
/// subject and its template set; without either the level still changes, silently for
/// the user (a message with no subject or no text helps nobody).
inline bool SendsMessage(const MessageContext& context) {
  return !context.subject.empty() && !context.textFile.empty();
}

}  // namespace zok

#endif  // ZOK_NOTIFY_MESSAGE_CONTEXT_H_
