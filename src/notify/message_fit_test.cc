#include "notify/message_fit.h"

#include <gtest/gtest.h>

namespace zok {
namespace {

// The text of a message: each line and its CR, the two control lines included, against
// the 64 blocks of 255 characters of a Hudson message.
TEST(MessageFitTest, HudsonTextHoldsSixtyFourBlocks) {
  Settings hudson;
  Settings jam;
  jam.msgtype = 'J';
  ASSERT_EQ(MessageTextLimit(hudson), 16320u);
  const struct {
    std::size_t size;  // characters of the text, line ends included
    ErrorCode code;
  } cases[] = {{16320, kOk}, {16321, 5002}, {2, kOk}};
  for (const auto& c : cases) {
    ComposedMessage message;
    message.lines = {std::string(c.size - 2, 'x'), ""};
    EXPECT_EQ(MessageFitCode(message, hudson), c.code) << c.size;
    EXPECT_EQ(MessageFitCode(message, jam), kOk) << c.size;
  }
}

// A template is measured with the longest value of every macro, so no user's message
// from it can be refused. The PID and MSGID lines take 14 and 25 characters with the
// address 2:250/10, and a CR each, before the template's lines.
TEST(MessageFitTest, TemplateIsMeasuredWithTheLongestValues) {
  Settings settings;
  settings.address = "2:250/10";
  const std::size_t room = 16320 - 15 - 26;  // after PID and MSGID with their CR
  const struct {
    std::vector<std::string> lines;
    bool fits;
  } cases[] = {
      {{}, true},
      {{std::string(room - 1, 'x')}, true},  // a line over 255 is cut, never longer
      {std::vector<std::string>(room / 256, std::string(255, 'x')), true},
      {std::vector<std::string>(room / 256 + 1, std::string(255, 'x')), false},
      // 64 lines of "$name" x 7: 35 each, 245 characters a line.
      {std::vector<std::string>(64, "$name$name$name$name$name$name$name"), true},
      {std::vector<std::string>(67, "$name$name$name$name$name$name$name"), false},
      // "$calls" is 6 characters but may be "-2147483648".
      {std::vector<std::string>(1000, "$calls$calls"), false},
      {std::vector<std::string>(700, "$calls$calls"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TemplateFitsBase(c.lines, settings), c.fits) << c.lines.size();
  }
  settings.msgtype = 'J';
  EXPECT_TRUE(TemplateFitsBase(std::vector<std::string>(1000, "$calls$calls"), settings));
}

}  // namespace
}  // namespace zok
