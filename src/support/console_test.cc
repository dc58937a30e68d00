#include "support/console.h"

#include <string>

#include "gtest/gtest.h"
#include "support/platform.h"

namespace zok {
namespace {

TEST(Cp437ToUtf8Test, ConvertsTheCodePage) {
  struct Case {
    std::string cp437;
    std::string utf8;
  };
  const Case kCases[] = {
      {"\xFE", "\xE2\x96\xA0"},  // U+25A0 black square
      {"\xCD", "\xE2\x95\x90"},  // U+2550 double horizontal
      {"\x80", "\xC3\x87"},      // U+00C7 C cedilla
      {"\x9E", "\xE2\x82\xA7"},  // U+20A7 peseta
      {"\xB0", "\xE2\x96\x91"},  // U+2591 light shade
      {"\xE1", "\xC3\x9F"},      // U+00DF sharp s
      {"\xFF", "\xC2\xA0"},      // U+00A0 no-break space
      {"\xFE ZOK \xCD\xCD", "\xE2\x96\xA0 ZOK \xE2\x95\x90\xE2\x95\x90"},
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(Cp437ToUtf8(c.cp437), c.utf8);

  std::string ascii;
  for (int i = 0; i < 128; ++i) ascii.push_back(static_cast<char>(i));
  EXPECT_EQ(Cp437ToUtf8(ascii), ascii);
}

class CapturedConsole : public PlatformWrapper {
 public:
  CapturedConsole() : PlatformWrapper(RealPlatform()) {}
  void WriteConsole(std::string_view bytes) override { written.append(bytes); }
  std::string written;
};

TEST(ConsoleTest, WritesConvertedTextThroughThePlatform) {
  CapturedConsole console;
  ScopedPlatform install(console);
  ConsoleStatus(" Processing users");
  ConsoleWrite("\xCD\xCD");
  ConsoleLine(" done");
  EXPECT_EQ(console.written,
            "\xE2\x96\xA0 Processing users\n"
            "\xE2\x95\x90\xE2\x95\x90 done\n");
}

}  // namespace
}  // namespace zok
