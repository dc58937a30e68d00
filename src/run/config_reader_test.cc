/*
 * Tests the zok.cfg reader at two levels. Apply repeats the loop of ReadSettings without a file:
 * it numbers every line, calls ParseConfigLine and ApplyConfigLine, then calls DeriveSettings, so
 * a test sees the Settings and notes a run would get. It neither clears rule lists nor adds base
 * location notes. ReadNotes writes the lines as a real CR LF file in a scratch directory and goes
 * through ReadSettings, which adds the stop notes of CheckBaseLocation. Most tests are case tables
 * checked in a loop, and each failure prints its line.
 */
#include "run/config_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "scratch_dir.h"

namespace zok {
namespace {

// Notes go to a throwaway vector unless the caller passes one. The number counts skipped lines
// too, as ReadSettings does.
Settings Apply(const std::vector<std::string>& lines, RunMode mode = RunMode::kAllProcessing,
               LineNotes* notes = nullptr) {
  Settings settings;
  LineNotes ignored;
  int number = 0;
  for (const std::string& line : lines) {
    std::string keyword, value;
    ++number;
    if (ParseConfigLine(line, &keyword, &value)) {
      ApplyConfigLine(keyword, value, number, &settings, notes != nullptr ? notes : &ignored);
    }
  }
  DeriveSettings(mode, &settings);
  return settings;
}

// The notes of one line alone.
LineNotes NotesOf(const std::string& line) {
  // The Settings are discarded; only the notes of the single line, numbered 1, are wanted.
  LineNotes notes;
  (void)Apply({line}, RunMode::kAllProcessing, &notes);
  return notes;
}

// Unused lines leave keyword and value unchecked. "  ; note" shows that a ";" after blanks becomes
// a keyword, and the tab case shows that a tab stays inside the keyword.
TEST(ConfigLineTest, SplitsKeywordAndValue) {
  const struct {
    const char* line;
    bool used;
    const char* keyword;
    const char* value;
  } cases[] = {
      {"", false, "", ""},
      {";comment", false, "", ""},
      {"   ", false, "", ""},
      {"  ; note", true, ";", "note"},
      {"CALLS 10 100 20", true, "calls", "10 100 20"},
      {"  report  ", true, "report", ""},
      {"hellosubject   Welcome to  the BBS  ", true, "hellosubject", "Welcome to  the BBS"},
      {"Calls\t10 100 20", true, "calls\t10", "100 20"},
      {"SysOp Joe Sysop", true, "sysop", "Joe Sysop"},
  };
  for (const auto& c : cases) {
    // Both start as "?", so a value the parser fails to set shows up as a mismatch.
    std::string keyword = "?", value = "?";
    EXPECT_EQ(ParseConfigLine(c.line, &keyword, &value), c.used) << c.line;
    if (c.used) {
      EXPECT_EQ(keyword, c.keyword) << c.line;
      EXPECT_EQ(value, c.value) << c.line;
    }
  }
}

// A rule is used only as written: a part that is missing, does not parse or lies out of
// range refuses it, where a 0 in its place moved whole levels of users.
TEST(ConfigLineTest, RulesAreUsedOnlyWithThreeNumbersInRange) {
  // "$10 $C8" reads as 16 and 200, so ParseNumber accepts a "$" hex form. "30" names only
  // fromLevel and threshold as missing: with no blank, TakeRulePart leaves the whole text for
  // toLevel.
  const struct {
    const char* value;
    std::uint16_t from, threshold, to;  // for a rule to use
    const char* refusal;
  } cases[] = {
      {"10 200 20", 10, 200, 20, ""},
      {"10   200    20", 10, 200, 20, ""},
      {"$10 $C8 65535", 16, 200, 65535, ""},
      {"10 20", 0, 0, 0, "threshold missing"},
      {"30", 0, 0, 0, "fromLevel missing, threshold missing"},
      {"x 200 20", 0, 0, 0, "fromLevel \"x\" does not parse"},
      {"10 2OO 20", 0, 0, 0, "threshold \"2OO\" does not parse"},
      {"10 200 2O", 0, 0, 0, "toLevel \"2O\" does not parse"},
      {"10 200 20 5", 0, 0, 0, "toLevel \"20 5\" does not parse"},
      {"10 70000 20", 0, 0, 0, "threshold 70000 is out of range 0-65535"},
      {"", 0, 0, 0, "fromLevel missing, threshold missing, toLevel missing"},
      {"10 200 70000", 0, 0, 0, "toLevel 70000 is out of range 0-65535"},
      {"-5 1 -1", 0, 0, 0,
       "fromLevel -5 is out of range 0-65535, toLevel -1 is out of range 0-65535"},
  };
  for (const auto& c : cases) {
    const RuleReading reading = ReadLevelRule(c.value);
    EXPECT_EQ(reading.refusal, c.refusal) << c.value;
    // Fields are compared only for a rule to use; a refused reading may hold partial fields.
    if (*c.refusal != '\0') continue;
    EXPECT_EQ(reading.rule.fromLevel, c.from) << c.value;
    EXPECT_EQ(reading.rule.threshold, c.threshold) << c.value;
    EXPECT_EQ(reading.rule.toLevel, c.to) << c.value;
  }
}

// "multinode yes" gets no note because a flag ignores its value. The " ;" cases warn and still
// keep their value, and "msgboard 0" is refused because boards start at 1.
TEST(ConfigNoteTest, EachDoubtfulLineGetsOneNoteAndKeepsItsValue) {
  const struct {
    const char* line;
    LineNoteKind kind;
    const char* text;  // "" for no note
  } cases[] = {
      {"calls 10 200 20", LineNoteKind::kWarning, ""},
      {"multinode yes", LineNoteKind::kWarning, ""},
      {"calsl 10 200 20", LineNoteKind::kWarning, "unknown keyword \"calsl\"; line ignored"},
      {"Calls\t10 200 20", LineNoteKind::kWarning,
       "keyword \"calls\" is followed by a tab; only a blank separates a keyword from its "
       "value; line ignored"},
      {"nonsense\tx", LineNoteKind::kWarning,
       "unknown keyword \"nonsense\" (a tab follows it); line ignored"},
      {"  ; note", LineNoteKind::kWarning,
       "\";\" after blanks does not start a comment; line ignored"},
      {"msgtype F", LineNoteKind::kWarning, "msgtype \"F\" is neither H nor J; line ignored"},
      {"calls 10 200 20 ; the first step", LineNoteKind::kWarning,
       "\";\" after blanks does not start a comment; \"; the first step\" taken as one"},
      {"msgboard 5 ; levels area", LineNoteKind::kWarning,
       "\";\" after blanks does not start a comment; \"; levels area\" taken as one"},
      // A number that does not read as written is never replaced by a fallback.
      {"calls 10 2OO 20", LineNoteKind::kRefused,
       "threshold \"2OO\" does not parse; calls rule not used"},
      {"calls 10 200", LineNoteKind::kRefused, "threshold missing; calls rule not used"},
      {"exclude lots", LineNoteKind::kRefused, "exclude \"lots\" does not parse; line not used"},
      {"exclude 70000", LineNoteKind::kRefused,
       "exclude 70000 is out of range 0-65535; line not used"},
      {"exclude", LineNoteKind::kRefused, "exclude has no number; line not used"},
      {"msgboard x", LineNoteKind::kRefused, "msgboard \"x\" does not parse; line not used"},
      {"msgboard 201", LineNoteKind::kRefused, "msgboard 201 is out of range 1-200; line not used"},
      {"msgboard 0", LineNoteKind::kRefused, "msgboard 0 is out of range 1-200; line not used"},
      {"ratiofree -", LineNoteKind::kRefused,
       "ratiofree \"-\" does not parse; line not used, and no ratio rule is used"},
      {"subsec ?", LineNoteKind::kRefused, "subsec \"?\" does not parse; line not used"},
      {"ratio 10 5 70000", LineNoteKind::kRefused,
       "toLevel 70000 is out of range 0-65535; ratio rule not used"},
      {"uploadk -5 100 20", LineNoteKind::kRefused,
       "fromLevel -5 is out of range 0-65535; uploadk rule not used"},
      {"subsec 70000", LineNoteKind::kRefused,
       "subsec 70000 is out of range 0-65535; line not used"},
  };
  for (const auto& c : cases) {
    const LineNotes notes = NotesOf(c.line);
    if (std::string(c.text).empty()) {
      EXPECT_TRUE(notes.empty()) << c.line;
      continue;
    }
    // Each doubtful line yields exactly one note, numbered 1 because NotesOf reads a single line.
    ASSERT_EQ(notes.size(), 1u) << c.line;
    EXPECT_EQ(notes[0].kind, c.kind) << c.line;
    EXPECT_EQ(notes[0].line, 1) << c.line;
    EXPECT_EQ(notes[0].text, c.text) << c.line;
  }
  // FormatLineNote puts the file name and line before the text, with no word for the kind.
  EXPECT_EQ(FormatLineNote("zok.cfg", {LineNoteKind::kWarning, 7, "x"}), "zok.cfg line 7: x");
}

TEST(ConfigNoteTest, RefusedLinesAreNotUsed) {
  LineNotes notes;
  Settings s = Apply({"subsec 40", "subsec 70000", "calls 10 5 70000", "calls 10 5 20",
                      "ratio -1 5 10", "messages 1 2 3", "exclude 100", "exclude 1OO", "msgboard 5",
                      "msgboard 5x", "calls 10 200 30 ; note"},
                     RunMode::kAllProcessing, &notes);
  EXPECT_EQ(s.subsec, 40);
  EXPECT_EQ(s.subsecState, SubsecState::kRefused);
  ASSERT_EQ(s.callsRules.size(), 2u);
  EXPECT_EQ(s.callsRules[0].toLevel, 20);
  EXPECT_EQ(s.callsRules[1].toLevel, 30);
  EXPECT_TRUE(s.ratioRules.empty());
  EXPECT_EQ(s.exclude, 100);
  EXPECT_EQ(s.msgboard, 5);
  EXPECT_TRUE(s.msgboardRefused);
  ASSERT_EQ(notes.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(notes[i].kind, LineNoteKind::kRefused) << i;
  EXPECT_EQ(notes[0].line, 2);
  EXPECT_EQ(notes[1].line, 3);
  EXPECT_EQ(notes[2].line, 5);
  EXPECT_EQ(notes[3].line, 8);
  EXPECT_EQ(notes[4].line, 10);
  EXPECT_EQ(notes[5].kind, LineNoteKind::kWarning);

  // A later line that reads as written is used again.
  s = Apply({"subsec 70000", "subsec 60", "msgboard x", "msgboard 7"});
  EXPECT_EQ(s.subsec, 60);
  EXPECT_EQ(s.subsecState, SubsecState::kSet);
  EXPECT_FALSE(s.msgboardRefused);
  // With no subsec line at all the state stays kMissing, its default.
  EXPECT_EQ(Apply({}).subsecState, SubsecState::kMissing);

  // Without the free kilobytes the sysop meant, no ratio rule acts.
  s = Apply({"ratio 20 5 10", "ratiofree 1O00", "ratio 30 5 20"});
  // The refused ratiofree sits between two rules and still empties both, since DeriveSettings
  // decides from the last ratiofree line after reading.
  EXPECT_TRUE(s.ratioRules.empty());
  // Here the last ratiofree parses, so the earlier refusal no longer counts and the one rule
  // stays.
  EXPECT_EQ(Apply({"ratiofree x", "ratio 20 5 10", "ratiofree 1000"}).ratioRules.size(), 1u);
}

// Reads `lines` as zok.cfg through ReadSettings, CR LF ended; answers the notes.
LineNotes ReadNotes(const std::vector<std::string>& lines) {
  testing::ScratchDir scratch;
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  testing::WriteBytes(scratch / "zok.cfg", text);
  Settings settings;
  LineNotes notes;
  // The file is always present, so ReadSettings must not stop; every fault of a line shows up only
  // in the notes.
  EXPECT_TRUE(ReadSettings(scratch / "zok.cfg", RunMode::kAllProcessing, &settings, &notes).ok());
  return notes;
}

TEST(ConfigFileTest, NotesCountEveryLineOfTheFile) {
  const LineNotes notes =
      ReadNotes({"; comment", "", "rapath /bbs", "   ", "calsl 1 2 3", "calls 1 2 -3"});
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(FormatLineNote("zok.cfg", notes[0]),
            "zok.cfg line 5: unknown keyword \"calsl\"; line ignored");
  EXPECT_EQ(notes[1].kind, LineNoteKind::kRefused);
  EXPECT_EQ(notes[1].line, 6);
}

TEST(ConfigFileTest, BaseLocationLongerThanABaseKeepsStopsTheRun) {
  // dir124 is "/" plus 123 characters, exactly kMaxBaseLocation; dir125 is one past it.
  const std::string dir124 = "/" + std::string(123, 'd');
  const std::string dir125 = dir124 + "e";
  // A trailing backslash is dropped before counting, the stop names the line of the last rapath or
  // msgpath, and a long rapath is ignored for a JAM base.
  const struct {
    std::vector<std::string> lines;
    int stopLine;  // 0: no note
    const char* what;
    std::string path;
  } cases[] = {
      {{"rapath " + dir124}, 0, "", ""},
      {{"rapath " + dir124 + "\\"}, 0, "", ""},
      {{"report", "rapath " + dir125}, 2, "rapath", dir125},
      {{"rapath /x", "rapath " + dir125 + "\\"}, 2, "rapath", dir125},
      // Only the location of the base in use counts.
      {{"rapath " + dir125, "msgtype J", "msgpath /bbs/jam"}, 0, "", ""},
      {{"msgtype J", "msgpath " + dir124}, 0, "", ""},
      {{"msgtype J", "msgpath " + dir125, "rapath /bbs"}, 2, "msgpath", dir125},
  };
  for (const auto& c : cases) {
    const LineNotes notes = ReadNotes(c.lines);
    if (c.stopLine == 0) {
      EXPECT_TRUE(notes.empty()) << c.lines.back();
      continue;
    }
    ASSERT_EQ(notes.size(), 1u) << c.lines.back();
    EXPECT_EQ(notes[0].kind, LineNoteKind::kStop);
    EXPECT_EQ(notes[0].line, c.stopLine);
    EXPECT_EQ(notes[0].text, std::string(c.what) +
                                 " is 125 characters long, but a message base location holds "
                                 "124: " +
                                 c.path);
  }
}

// A refused msgboard leaves a Hudson base no board: a run that may post stops before it
// changes anything, where board 1 (public on most boards) used to get every message.
TEST(ConfigFileTest, RefusedBoardStopsAHudsonRun) {
  LineNotes notes = ReadNotes({"report", "msgboard 5 x"});
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].kind, LineNoteKind::kRefused);
  EXPECT_EQ(notes[1].kind, LineNoteKind::kStop);
  EXPECT_EQ(notes[1].line, 2);
  EXPECT_EQ(notes[1].text, "msgboard not used: the messages have no board to go to");
  notes = ReadNotes({"msgtype J", "msgpath /bbs/jam", "msgboard x"});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].kind, LineNoteKind::kRefused);
}

TEST(ConfigTest, DefaultsAndFallbacks) {
  // The default board 0, zero-filled, and the rapath "\" make the areaId "H000\".
  Settings s = Apply({});
  EXPECT_EQ(s.exclude, 0);
  EXPECT_EQ(s.msgtype, 'H');
  EXPECT_EQ(s.areaId, "H000\\");
  EXPECT_EQ(s.rapath, "\\");
  EXPECT_EQ(s.subMonths, 12);

  // Refused lines leave the defaults.
  s = Apply({"exclude x", "msgboard abc", "ratiofree ?", "subsec 1 2", "rapath C:\\RA"});
  EXPECT_EQ(s.exclude, 0);
  EXPECT_EQ(s.ratiofree, 0);
  EXPECT_EQ(s.subsec, 0);
  EXPECT_EQ(s.areaId, "H000C:\\RA\\");

  // Only the first letter of msgtype counts, so "jam" selects J. A JAM areaId is "J" followed by
  // msgpath, with no board.
  s = Apply({"msgtype jam", "msgpath /bbs/jam/local"});
  EXPECT_EQ(s.areaId, "J/bbs/jam/local");
  // Both "msgtype F" and an empty msgtype are warned about and leave the previous type.
  EXPECT_EQ(Apply({"msgtype F"}).msgtype, 'H');
  EXPECT_EQ(Apply({"msgtype J", "msgtype"}).msgtype, 'J');
}

TEST(ConfigTest, BoardIsZeroFilledButBlanksOfThePathStay) {
  // The board is zero-filled to three digits, the blanks of rapath stay, and the backslash is
  // added only when it is missing.
  EXPECT_EQ(Apply({"msgboard 5", "rapath /home/sysop/My BBS"}).areaId, "H005/home/sysop/My BBS\\");
  EXPECT_EQ(Apply({"msgboard 5", "rapath C:\\RA\\"}).areaId, "H005C:\\RA\\");
}

TEST(ConfigTest, DerivedFlagsAndSender) {
  // callssubject is missing, so calls stays inactive though callstext is set, and ratio lacks
  // ruptext; msgname falls back to sysop.
  Settings s = Apply({"sysop Joe Sysop", "hellosubject Hi", "hellotext h.txt", "callstext c.txt",
                      "rdownsubj a", "rdowntext b", "rupsubj c", "statscrn STATS"});
  EXPECT_EQ(s.msgname, "Joe Sysop");
  EXPECT_TRUE(s.helloActive);
  EXPECT_FALSE(s.callsActive);
  EXPECT_FALSE(s.ratioActive);
  EXPECT_TRUE(s.statisticsActive);
  // Statistics also need a run mode that IsStatisticsRun accepts; kUpgradeOnly is not one,
  // whatever statscrn says.
  EXPECT_FALSE(Apply({"statscrn STATS"}, RunMode::kUpgradeOnly).statisticsActive);
  EXPECT_EQ(Apply({"sysop Joe", "msgname ZOK"}).msgname, "ZOK");
}

TEST(ConfigTest, RuleListsKeepFileOrderAndHoldFifty) {
  // There are 51 lines each for ratio and calls, interleaved. Each list stops at 50 and keeps the
  // first ones in file order, fromLevel 0 to 49; the upper-case UPLOADK still reaches its list.
  std::vector<std::string> lines;
  for (int i = 0; i < 51; ++i) {
    lines.push_back("ratio " + std::to_string(i) + " 5 1");
    lines.push_back("calls " + std::to_string(i) + " 5 1");
  }
  lines.push_back("UPLOADK 1 2 3");
  lines.push_back("messages 4 5 6");
  const Settings s = Apply(lines);
  ASSERT_EQ(s.ratioRules.size(), 50u);
  ASSERT_EQ(s.callsRules.size(), 50u);
  EXPECT_EQ(s.ratioRules.front().fromLevel, 0);
  EXPECT_EQ(s.ratioRules.back().fromLevel, 49);
  ASSERT_EQ(s.uploadRules.size(), 1u);
  EXPECT_EQ(s.uploadRules[0].toLevel, 3);
  EXPECT_EQ(s.messageRules[0].threshold, 5);
}

}  // namespace
}  // namespace zok
