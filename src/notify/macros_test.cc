/*
 * Checks macro expansion against a fixed recipient, the 255-character cut, the zero ratio gap when
 * no rule acted, and that MSGID serials stay distinct and rising within one run.
 */
#include "notify/macros.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "notify/msgid_serial.h"

namespace zok {
namespace {

// Figures past 16 bits, the 16-bit maximum for messages and a negative downloadF show that each
// value is printed as stored; ratioEntry 1 points at the first ratio rule.
MessageContext Context(const std::string& name) {
  MessageContext context;
  context.user = {.name = name,
                  .calls = 70000,
                  .uploadK = 1000,
                  .uploadF = 3,
                  .downloadK = 7000,
                  .downloadF = -4,
                  .messages = 65535};
  context.fromLevel = 20;
  context.toLevel = 10;
  context.requiredRatio = "1:5";
  context.currentRatio = "1:6";
  context.ratioEntry = 1;
  return context;
}

TEST(MacrosTest, ReplacesEveryMacroInOrder) {
  Settings settings;
  settings.ratiofree = 1000;
  settings.ratioRules = {{20, 5, 10}};
  const MessageContext context = Context("Joe Bloggs");
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {
      {"$name/$firstname", "Joe Bloggs/Joe"},
      {"$tolevel $fromlevel", "10 20"},
      {"$calls $calls", "70000 70000"},
      {"$uploadk $uploadf $downloadk $downloadf $messages", "1000 3 7000 -4 65535"},
      {"$ratio of $ratiofree KB, now $currentratio", "1:5 of 1000 KB, now 1:6"},
      {"need $needupload, until $untilratio", "need 200, until -200"},
      {"$Name $NAME $nam", "$Name $NAME $nam"},
      {"", ""},
  };
  // The "$Name $NAME $nam" case shows that macros match case-sensitively and only in full; an
  // empty line stays empty.
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceMacros(c.line, context, settings), c.expected) << c.line;
  }
  // A name without a blank has an empty first name, so only the dot is left.
  EXPECT_EQ(ReplaceMacros("$firstname.", Context("Joe"), settings), ".");
}

TEST(MacrosTest, ValuesHoldingMacrosFinish) {
  Settings settings;
  // The inserted "$name $name" is not searched for $name again, so the expansion ends.
  EXPECT_EQ(ReplaceMacros("Hi $name!", Context("$name $name"), settings), "Hi $name $name!");
  // Text inserted for an earlier macro is searched by the later ones.
  EXPECT_EQ(ReplaceMacros("$name", Context("$calls"), settings), "70000");
}

TEST(MacrosTest, LinesAreCutAt255) {
  Settings settings;
  // 250 dots plus "Joe Bloggs" make 260 characters, which are cut to 255, leaving "Joe B".
  const std::string expanded =
      ReplaceMacros(std::string(250, '.') + "$name", Context("Joe Bloggs"), settings);
  EXPECT_EQ(expanded, std::string(250, '.') + "Joe B");
  // A line without macros is cut too, because the cut happens before any replacement.
  EXPECT_EQ(ReplaceMacros(std::string(300, 'x'), Context("J"), settings), std::string(255, 'x'));
}

TEST(MacrosTest, RatioGapIsZeroWithoutAnActingRule) {
  Settings settings;
  settings.ratioRules = {{20, 0, 10}};
  MessageContext context = Context("Joe");
  // ratioEntry 0 means no ratio rule has acted yet.
  context.ratioEntry = 0;
  EXPECT_EQ(ReplaceMacros("$needupload/$untilratio", context, settings), "0/0");
  context.ratioEntry = 1;  // N of 0: no quotient
  EXPECT_EQ(ReplaceMacros("$needupload/$untilratio", context, settings), "0/0");
}

TEST(MsgIdSerialTest, FormulaAndDistinctSerialsWithinOneSecond) {
  // Pins the value of the formula for one date and time with r of 0.
  EXPECT_EQ(SerialValue({1994, 3, 7, 9, 5, 3}, 0), 0x461E81AFu);
  MsgIdSerials serials;
  const DateTimeParts now{1994, 3, 7, 9, 5, 3};
  std::string last = serials.Next(now);
  EXPECT_EQ(last.size(), 8u);
  for (int i = 0; i < 200; ++i) {
    const std::string next = serials.Next(now);
    // Eight fixed-width uppercase hexadecimal digits sort as text in numeric order, so a string
    // comparison checks that each serial rises within the same second.
    EXPECT_GT(next, last);
    last = next;
  }
}

// The first serial of a run is drawn from a generator seeded by its start time, so
// whether two draws of one second meet depends on that second: try a day's worth of
// start seconds, each run posting a few messages in its first second.
TEST(MsgIdSerialTest, NoSerialRepeatsWithinARunWhateverSecondItStarts) {
  for (int start = 0; start < 86400; start += 7) {
    DateTimeParts now{1994, 3, 7};
    now.hour = static_cast<std::int16_t>(start / 3600);
    now.minute = static_cast<std::int16_t>(start / 60 % 60);
    now.second = static_cast<std::int16_t>(start % 60);
    // A new MsgIdSerials is made for each start second, so its first draw is seeded from that
    // second.
    MsgIdSerials serials;
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
      const std::string serial = serials.Next(now);
      ASSERT_TRUE(seen.insert(serial).second)
          << serial << " again at " << now.hour << ":" << now.minute << ":" << now.second;
    }
  }
}

}  // namespace
}  // namespace zok
