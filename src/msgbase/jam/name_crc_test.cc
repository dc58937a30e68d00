#include "msgbase/jam/name_crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace zok {
namespace {

TEST(NameCrcTest, StepUsesTheReflectedIeeeTable) {
  // With crc 0 a step is a plain table look-up.
  EXPECT_EQ(Crc32Step(0x00, 0), 0x00000000u);
  EXPECT_EQ(Crc32Step(0x01, 0), 0x77073096u);
  EXPECT_EQ(Crc32Step(0x80, 0), 0xEDB88320u);
  EXPECT_EQ(Crc32Step(0xFF, 0), 0x2D02EF8Du);
  // The byte xor the low byte of crc selects the entry; crc is shifted right, zero-filled.
  EXPECT_EQ(Crc32Step(0x00, 0x12345601u), 0x77073096u ^ 0x00123456u);
  EXPECT_EQ(Crc32Step(0x01, 0xFF000001u), 0x00FF0000u);
}

TEST(NameCrcTest, IsTheUninvertedCrc32OfTheLowerCasedText) {
  struct Case {
    std::string_view text;
    std::uint32_t crc;
  };
  // Each value is the bitwise complement of the ordinary CRC-32 of the lower-cased text.
  const Case kCases[] = {
      {"", 0xFFFFFFFFu},
      {"abc", ~0x352441C2u},
      {"ABC", ~0x352441C2u},
      {"AbC", ~0x352441C2u},
      {"123456789", ~0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", ~0xCE0C5114u},
      {"THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG", ~0xCE0C5114u},
  };
  for (const Case& c : kCases) EXPECT_EQ(NameCrc(c.text), c.crc) << c.text;
  EXPECT_EQ(NameCrc("abc"), 0xCADBBE3Du);
}

TEST(NameCrcTest, FoldsOnlyAsciiLetters) {
  // Code page 437 upper and lower a-umlaut stay distinct, and so do "@" and "`".
  EXPECT_NE(NameCrc("\x8E"), NameCrc("\x84"));
  EXPECT_NE(NameCrc("@"), NameCrc("`"));
  EXPECT_NE(NameCrc("["), NameCrc("{"));
}

}  // namespace
}  // namespace zok
