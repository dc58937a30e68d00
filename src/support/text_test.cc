/*
 * Tests the text helpers case by case: the one number syntax ParseNumber accepts and all it
 * rejects, number alignment and zero filling, the 255-byte caps, ASCII-only case folding,
 * backslash adding, stripping, padding and TextToLong.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zok {
namespace {

TEST(ParseNumberTest, AcceptsTheOneNumberSyntax) {
  struct Case {
    std::string_view text;
    std::int32_t value;
  };
  // The run of leading zeros stays valid at any length because the magnitude never grows.
  // "-$80000000" is accepted at exactly 2^31 only because the negative limit is one higher.
  const Case kCases[] = {
      {"0", 0},
      {"42", 42},
      {"   42", 42},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"$FF", 255},
      {"$ff", 255},
      {"-$10", -16},
      {"$7FFFFFFF", 2147483647},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"-$80000000", INT32_MIN},
      {"00000000000000000000000000012", 12},
  };
  for (const Case& c : kCases) {
    // 99 is a marker. The rejection test checks that it stays unchanged.
    std::int32_t value = 99;
    EXPECT_TRUE(ParseNumber(c.text, &value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(ParseNumberTest, RejectsAnythingElseAndLeavesValueAlone) {
  // These cover trailing blanks, tabs, an embedded NUL, a blank after "$", and "$80000000" or
  // "2147483648", which pass the positive limit by one. They also cover "99999999999999999999",
  // which stops at the first digit over the limit.
  const std::string_view kCases[] = {
      "",
      "   ",
      "+",
      "-",
      "$",
      "-$",
      "12x",
      "42 ",
      "4 2",
      "x12",
      "1.5",
      "+-1",
      "$FG",
      "FF",
      "1A",  // a hexadecimal digit of value ten in a decimal number
      "2147483648",
      "-2147483649",
      "$80000000",
      "$FFFFFFFF",
      "\t42",
      "99999999999999999999",
      std::string_view("1\0", 2),
      "$ 1",
  };
  for (std::string_view text : kCases) {
    std::int32_t value = 99;
    EXPECT_FALSE(ParseNumber(text, &value)) << text;
    EXPECT_EQ(value, 99) << text;
  }
}

TEST(NumberFormattingTest, IntAndWordToText) {
  EXPECT_EQ(IntToText(7, 2), " 7");
  EXPECT_EQ(IntToText(1994, 2), "1994");
  EXPECT_EQ(IntToText(-5, 3), " -5");
  EXPECT_EQ(IntToText(0, 0), "0");
  EXPECT_EQ(IntToText(-32768, 0), "-32768");
  // A negative width is below the digit count, so no blanks are added.
  EXPECT_EQ(IntToText(5, -3), "5");
  // 40000 stored in 16 signed bits is 40000 - 65536.
  EXPECT_EQ(IntToText(static_cast<std::int16_t>(40000 - 65536), 0), "-25536");
  EXPECT_EQ(WordToText(40000, 0), "40000");
  EXPECT_EQ(WordToText(65535, 7), "  65535");
  // The width is capped at 255, so the result is 254 blanks and "3".
  EXPECT_EQ(WordToText(3, 1000).size(), kMaxText);
}

TEST(NumberFormattingTest, ZeroFilledTurnsBlanksIntoZeros) {
  EXPECT_EQ(ZeroFilled(5, 3), "005");
  EXPECT_EQ(ZeroFilled(94, 2), "94");
  EXPECT_EQ(ZeroFilled(1994, 2), "1994");
  // Only blanks turn into "0": " -5" becomes "0-5".
  EXPECT_EQ(ZeroFilled(-5, 3), "0-5");
}

TEST(NumberFormattingTest, RepeatChar) {
  EXPECT_EQ(RepeatChar('\xCD', 78), std::string(78, '\xCD'));
  EXPECT_EQ(RepeatChar('x', 0), "");
  EXPECT_EQ(RepeatChar('x', -1), "");
  EXPECT_EQ(RepeatChar('x', 1000), std::string(kMaxText, 'x'));
}

TEST(TextTest, CaseFoldingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(LowerText("ZOK.CFG"), "zok.cfg");
  // Bytes above 127 and the neighbours of the letter ranges ("@", "[", "`", "{") pass through
  // unchanged.
  EXPECT_EQ(LowerText("\x8E\x99@[`{"), "\x8E\x99@[`{");
  EXPECT_EQ(UpperText("zok.cfg \x84\x94"), "ZOK.CFG \x84\x94");
  EXPECT_EQ(UpperText("Az@[`{"), "AZ@[`{");
  EXPECT_EQ(LowerChar('A'), 'a');
  EXPECT_EQ(LowerChar('Z'), 'z');
  EXPECT_EQ(LowerChar('@'), '@');
  EXPECT_EQ(LowerChar('['), '[');
  EXPECT_EQ(LowerChar('\x8E'), '\x8E');
}

TEST(TextTest, CutText) {
  EXPECT_EQ(CutText(std::string(300, 'a')).size(), kMaxText);
  EXPECT_EQ(CutText("abcdef", 3), "abc");
  EXPECT_EQ(CutText("ab", 3), "ab");
}

TEST(TextTest, AddBackslash) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // 254 bytes still take the separator and reach 255. A 255-byte path has no room and stays as it
  // is.
  const Case kCases[] = {
      {"", ""},
      {"C:\\BBS\\", "C:\\BBS\\"},
      {"C:\\BBS", "C:\\BBS\\"},
      {"\\", "\\"},
      {std::string(254, 'a'), std::string(254, 'a') + "\\"},
      {std::string(255, 'a'), std::string(255, 'a')},
  };
  for (const Case& c : kCases) {
    std::string path = c.path;
    AddBackslash(&path);
    EXPECT_EQ(path, c.expected) << c.path;
    // WithBackslash is checked against the same table on an unchanged copy of the input.
    EXPECT_EQ(WithBackslash(c.path), c.expected) << c.path;
  }
}

TEST(TextTest, Strip) {
  EXPECT_EQ(StripLeading("  a b  ", ' '), "a b  ");
  EXPECT_EQ(StripTrailing("  a b  ", ' '), "  a b");
  EXPECT_EQ(StripBoth("  a b  ", ' '), "a b");
  EXPECT_EQ(StripBoth("00100", '0'), "1");
  EXPECT_EQ(StripBoth("    ", ' '), "");
  EXPECT_EQ(StripLeading("", ' '), "");
  EXPECT_EQ(StripTrailing("", ' '), "");
}

TEST(TextTest, PadLeft) {
  EXPECT_EQ(PadLeft("7", '0', 2), "07");
  // The text is cut to the width, not padded.
  EXPECT_EQ(PadLeft("1994", '0', 2), "19");
  EXPECT_EQ(PadLeft("94", '0', 4), "0094");
  EXPECT_EQ(PadLeft("9", ' ', 2), " 9");
  EXPECT_EQ(PadLeft("ab", '0', 2), "ab");
  EXPECT_EQ(PadLeft("", '*', 3), "***");
  EXPECT_EQ(PadLeft("abc", '0', 0), "");
}

TEST(TextTest, LongToText) {
  EXPECT_EQ(LongToText(0), "0");
  EXPECT_EQ(LongToText(-7), "-7");
  EXPECT_EQ(LongToText(2147483647), "2147483647");
  EXPECT_EQ(LongToText(INT32_MIN), "-2147483648");
}

TEST(TextTest, TextToLongStripsBlanksAndGivesZeroWhenInvalid) {
  struct Case {
    std::string_view text;
    std::int32_t value;
  };
  // "4 2" fails because inner blanks are not stripped. "$10 " reads 16 because the trailing blank
  // is.
  const Case kCases[] = {
      {"  42  ", 42}, {"-7", -7},   {"", 0},           {"4 2", 0},
      {"12x", 0},     {"$10 ", 16}, {"2147483648", 0}, {" -2147483648", INT32_MIN},
  };
  for (const Case& c : kCases) EXPECT_EQ(TextToLong(c.text), c.value) << c.text;
}

TEST(TextTest, ReplaceChar) {
  EXPECT_EQ(ReplaceChar("C:\\BBS\\MSG", '\\', '/'), "C:/BBS/MSG");
  EXPECT_EQ(ReplaceChar("abc", 'x', 'y'), "abc");
}

}  // namespace
}  // namespace zok
