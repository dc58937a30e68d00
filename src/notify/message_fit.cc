#include "notify/message_fit.h"

#include <array>

#include "msgbase/hudson/hudson_format.h"
#include "msgbase/hudson/hudson_message_base.h"
#include "notify/macros.h"
#include "support/text.h"
#include "support/version.h"

namespace zok {

namespace {

// The longest value of each macro, in the order of kMacroNames: a user name holds 35
// characters (its first name 34, before a blank), a 32-bit figure 11 ("-2147483648"), a
// 16-bit one 5, a ratio "1:" and a 16-bit or 32-bit figure.
constexpr std::array<std::size_t, kMacroNames.size()> kLongestValue = {
    35, 34, 5, 5, 11, 11, 11, 11, 11, 5, 5, 7, 13, 11, 11,
};

constexpr std::size_t kSerialDigits = 8;  // of the MSGID line

// A line of the text and its line end.
std::size_t TextSize(const std::string& line) { return line.size() + 1; }

// By the type letter of the base, in upper case.
std::size_t TextLimitOf(char type) {
  if (type != 'H') return 0;
  return hudson::kTextBufferBlocks * hudson::kTextBlockChars;
}

ErrorCode FitCode(const ComposedMessage& message, std::size_t limit) {
  if (limit == 0) return kOk;
  std::size_t size = 0;
  for (const std::string& line : message.lines) size += TextSize(line);
  return size <= limit ? kOk : kHudsonTextTooLong;
}

}  // namespace

std::size_t MessageTextLimit(const Settings& settings) { return TextLimitOf(settings.msgtype); }

ErrorCode MessageFitCode(const ComposedMessage& message, const Settings& settings) {
  return FitCode(message, MessageTextLimit(settings));
}

ErrorCode MessageFitCodeInArea(const ComposedMessage& message, std::string_view areaId) {
  const char type = areaId.empty() ? ' ' : UpperText(areaId.substr(0, 1))[0];
  return FitCode(message, TextLimitOf(type));
}

bool TemplateFitsBase(const std::vector<std::string>& lines, const Settings& settings) {
  const std::size_t limit = MessageTextLimit(settings);
  if (limit == 0) return true;
  std::array<std::string, kMacroNames.size()> longest;
  for (std::size_t i = 0; i < longest.size(); ++i) longest[i].assign(kLongestValue[i], 'X');
  const std::string pid = std::string(1, kControlChar) + "PID: " + kProgramName;
  const std::string msgid = std::string(1, kControlChar) + "MSGID: " + settings.address + " " +
                            std::string(kSerialDigits, '0');
  std::size_t size = TextSize(pid) + TextSize(msgid);
  for (const std::string& line : lines) size += TextSize(ReplaceMacrosWith(line, longest));
  return size <= limit;
}

}  // namespace zok
