#include "support/code_page.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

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
      {"\x14", "\xC2\xB6"},      // U+00B6 pilcrow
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

// UTF-8 as a Linux editor writes it: stored as code page 437 when every character beyond
// ASCII has a byte there, as it is otherwise.
TEST(Utf8ToCp437Test, ConvertsOnlyUtf8ThatTheCodePageHolds) {
  struct Case {
    const char* what;
    std::string text;
    std::string stored;
  };
  const Case kCases[] = {
      {"umlauts and sharp s",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\x81\xE1"
       "e"},
      {"three-byte characters", "\xE2\x94\x80\xE2\x82\xA7 \xCE\xB1", "\xC4\x9E \xE0"},
      {"no-break space",
       "a\xC2\xA0"
       "b",
       "a\xFF"
       "b"},
      {"a byte order mark goes",
       "\xEF\xBB\xBF"
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\x81\xE1"
       "e"},
      {"a mark before ASCII goes too",
       "\xEF\xBB\xBF"
       "Hi",
       "Hi"},
      {"ASCII stays", "Hello $name\x01", "Hello $name\x01"},
      {"code page 437 stays",
       "Gr\x81\xE1"
       "e \xC4\xC4",
       "Gr\x81\xE1"
       "e \xC4\xC4"},
      {"a character the code page lacks keeps the whole text",
       "Gr\xC3\xBC\xC3\x9F"
       "e 5 \xE2\x82\xAC",
       "Gr\xC3\xBC\xC3\x9F"
       "e 5 \xE2\x82\xAC"},
      {"a glyph of a control byte is no character of the text", "\xE2\x98\xBA \xC3\xBC",
       "\xE2\x98\xBA \xC3\xBC"},
      {"a four-byte character", "\xF0\x9F\x98\x80 \xC3\xBC", "\xF0\x9F\x98\x80 \xC3\xBC"},
      {"cut short", "\xC3\xBC\xC3", "\xC3\xBC\xC3"},
      {"overlong", "\xC1\xBC \xE0\x83\xBC", "\xC1\xBC \xE0\x83\xBC"},
      {"surrogate", "\xED\xA0\x80 \xC3\xBC", "\xED\xA0\x80 \xC3\xBC"},
      {"a lone continuation byte", "\xBC\xC3\xBC", "\xBC\xC3\xBC"},
  };
  for (const Case& c : kCases) {
    const bool converts = c.text != c.stored;
    std::string text = c.text;
    EXPECT_EQ(Utf8ToCp437(&text), converts) << c.what;
    EXPECT_EQ(text, c.stored) << c.what;
    EXPECT_EQ(IsUtf8ForCp437(c.text), converts) << c.what;
  }
}

// Every byte of the upper half comes back from its UTF-8 form: the reverse is the
// console's table read backwards, with no gap and no byte given twice.
TEST(Utf8ToCp437Test, EveryUpperByteComesBackFromItsUtf8) {
  for (int i = 128; i < 256; ++i) {
    const std::string byte(1, static_cast<char>(i));
    std::string text = Cp437ToUtf8(byte);
    EXPECT_TRUE(Utf8ToCp437(&text)) << i;
    EXPECT_EQ(text, byte) << i;
  }
}

// The lines of one file are decided together: one line the code page cannot hold keeps
// every line as written, and a mark counts only at the start of the file.
TEST(Utf8ToCp437Test, DecidesForTheLinesOfAFileTogether) {
  std::vector<std::string> mixed = {
      "Gr\xC3\xBC\xC3\x9F"
      "e",
      "5 \xE2\x82\xAC"};
  const std::vector<std::string> mixedBefore = mixed;
  EXPECT_FALSE(Utf8LinesToCp437(&mixed));
  EXPECT_EQ(mixed, mixedBefore);

  std::vector<std::string> lines = {
      "\xEF\xBB\xBF"
      "Hello",
      "",
      "Gr\xC3\xBC\xC3\x9F"
      "e"};
  EXPECT_TRUE(Utf8LinesToCp437(&lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"Hello", "",
                                             "Gr\x81\xE1"
                                             "e"}));

  std::vector<std::string> markLater = {"Hello",
                                        "\xEF\xBB\xBF"
                                        "Hi"};
  EXPECT_FALSE(Utf8LinesToCp437(&markLater));

  std::vector<std::string> ascii = {"Hello", "there"};
  EXPECT_FALSE(Utf8LinesToCp437(&ascii));
  EXPECT_EQ(ascii, (std::vector<std::string>{"Hello", "there"}));
}

}  // namespace
}  // namespace zok
