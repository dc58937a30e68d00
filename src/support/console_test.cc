#include "support/console.h"

#include <string>

#include "gtest/gtest.h"
#include "run_platform.h"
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
      // The control characters show as their glyphs and drive no terminal.
      {std::string(1, '\0'), " "},
      {"\x01", "\xE2\x98\xBA"},  // U+263A white smiling face
      {"\x03", "\xE2\x99\xA5"},  // U+2665 heart
      {"\x07", "\xE2\x80\xA2"},  // U+2022 bullet
      {"\x09", "\xE2\x97\x8B"},  // U+25CB white circle
      {"\x0A", "\xE2\x97\x99"},  // U+25D9 inverse white circle
      {"\x0D", "\xE2\x99\xAA"},  // U+266A eighth note
      {"\x14", "\xC2\xB6"},       // U+00B6 pilcrow
      {"\x1A", "\xE2\x86\x92"},  // U+2192 right arrow
      {"\x1B", "\xE2\x86\x90"},  // U+2190 left arrow
      {"\x1F", "\xE2\x96\xBC"},  // U+25BC down triangle
      {"Joe\x1B[2J\r\n", "Joe\xE2\x86\x90[2J\xE2\x99\xAA\xE2\x97\x99"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Cp437ToUtf8(c.cp437), c.utf8);

  std::string ascii;
  for (int i = 32; i < 128; ++i) ascii.push_back(static_cast<char>(i));
  EXPECT_EQ(Cp437ToUtf8(ascii), ascii);

  // No byte of the code page passes as a control character of the terminal.
  for (int i = 0; i < 256; ++i) {
    const std::string utf8 = Cp437ToUtf8(std::string(1, static_cast<char>(i)));
    for (char c : utf8) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << i;
  }
}

TEST(ConsoleTest, WritesConvertedTextThroughThePlatform) {
  testing::RunPlatform console;
  ScopedPlatform install(console);
  ConsoleStatus(" Processing users");
  ConsoleWrite("\xCD\xCD");
  ConsoleLine(" done");
  ConsoleStatus("   Eve\r\n\x1B[2J upgraded");
  EXPECT_EQ(console.output,
            "\xE2\x96\xA0 Processing users\n"
            "\xE2\x95\x90\xE2\x95\x90 done\n"
            "\xE2\x96\xA0   Eve\xE2\x99\xAA\xE2\x97\x99\xE2\x86\x90[2J upgraded\n");
}

}  // namespace
}  // namespace zok
