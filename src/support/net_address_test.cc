/*
 * Tests AddressToText and ParseAddress against a table of inputs with fixed defaults, checking
 * both the answer and every part of the result.
 */
#include "support/net_address.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zok {
namespace {

// Compares all four parts, so the test can check a whole result with EXPECT_TRUE.
bool operator==(const NetAddress& a, const NetAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

TEST(NetAddressTest, AddressToTextShowsThePointOnlyWhenSet) {
  EXPECT_EQ(AddressToText({2, 250, 10, 0}), "2:250/10");
  EXPECT_EQ(AddressToText({2, 250, 10, 3}), "2:250/10.3");
  EXPECT_EQ(AddressToText({0, 0, 0, 0}), "0:0/0");
  EXPECT_EQ(AddressToText({65535, 65535, 65535, 65535}), "65535:65535/65535.65535");
}

TEST(NetAddressTest, ParseAddress) {
  const NetAddress kDefaults{1, 100, 7, 9};
  struct Case {
    std::string_view text;
    NetAddress expected;
    bool ok;
  };
  // Worked traces: for "1:2:3/4" the zone is 1, then "2:3" before the slash is no number, giving
  // net 0 and false. For "-1:1/1" the low 16 bits give 65535. A bad point such as "3.x" only drops
  // the point and stays true.
  const Case kCases[] = {
      {"2:250/10.3", {2, 250, 10, 3}, true},
      {"10", {1, 100, 10, 0}, true},
      {"250/", {1, 250, 7, 0}, true},
      {"x:1/2", {0, 1, 2, 0}, false},
      {":", {0, 100, 7, 0}, false},
      {"1:2/3.x", {1, 2, 3, 0}, true},
      {"1:2/3.", {1, 2, 3, 0}, true},
      {"", {1, 100, 7, 0}, true},
      {"  2 : 250 / 10 . 3  ", {2, 250, 10, 3}, true},
      {"$a:$ff/$10", {10, 255, 16, 0}, true},
      {"1:/5", {1, 0, 5, 0}, false},
      {"1:2/x", {1, 2, 0, 0}, false},
      {".4", {1, 100, 7, 4}, true},
      {"70000:1/1", {70000 & 0xFFFF, 1, 1, 0}, true},
      {"-1:1/1", {65535, 1, 1, 0}, true},
      {"1:2:3/4", {1, 0, 4, 0}, false},
      {"1:2/3.4.5", {1, 2, 3, 0}, true},
  };
  for (const Case& c : kCases) {
    // Starts from values unlike both the defaults and the expected ones, so a part ParseAddress
    // left unfilled shows up as 11, 22, 33 or 44.
    NetAddress result{11, 22, 33, 44};
    EXPECT_EQ(ParseAddress(c.text, kDefaults, &result), c.ok) << c.text;
    EXPECT_TRUE(result == c.expected) << c.text << " gave " << result.zone << ":" << result.net
                                      << "/" << result.node << "." << result.point;
  }
}

}  // namespace
}  // namespace zok
