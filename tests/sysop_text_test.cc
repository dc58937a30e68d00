// Whole-program tests of the texts the sysop writes and the callers bring: doubtful
// configuration lines, security levels out of range, long subscriber names, message
// base locations too long to keep, and control characters in a caller's name. Each
// checks the exit code, standard output and standard error apart, and every file of the
// scratch BBS afterwards.

#include <filesystem>
#include <map>

#include "bbs_fixture.h"
#include "message_reader.h"
#include "run/run_summary.h"

namespace zok::testing {
namespace {

const std::string kMark = "\xE2\x96\xA0";  // the status mark, character 254, in UTF-8
// Every run starts its standard output with this banner and a blank line, so tests that compare
// the whole output build on it.
const std::string kBanner = kMark + " ZOK 1.10: Tierfold for RemoteAccess 2.0x\n" + kMark +
                            " Written by the ZOK developers; built for Linux sysops\n\n";
// The opening lines of a log the run creates itself; every expectation here holds the run at
// 09:05:08 on Mon 07 Mar 94, which is why zok.dat is expected to say 94-03-07 afterwards.
const std::string kLogHead =
    "> 09:05:08  System log created by ZOK 1.10\r\n\r\n----------  Mon 07 Mar 94, ZOK 1.10\r\n";

// The summary line of a run that finished.
std::string Summary(const PassTally& tally) {
  // Built with the program's own SummaryLine, so the expectation follows its wording; any
  // PassTally field left out of the designated initializer counts as zero.
  return SummaryLine(tally, 0, RunEnd::kFinished) + "\n";
}

// The bytes MakeRecord gives for a user, which are what USERS.BBS holds for a user the run did not
// change.
std::string Record(const TestUser& user) {
  const UserRecord record = MakeRecord(user);
  return std::string(record.bytes.begin(), record.bytes.end());
}

class SysopTextTest : public BbsFixture {
 protected:
  // Removes every file, so that the next run starts from nothing.
  void Clear() const {
    // remove_all also takes directories, so a loop case never sees a message base, log or created
    // directory left by the case before it.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::filesystem::remove_all(entry.path());
    }
  }
  // The files as they were, plus (or replaced by) `changed`.
  static std::map<std::string, std::string> With(std::map<std::string, std::string> files,
                                                 const std::map<std::string, std::string>& changed) {
    // The first map is taken by value, so the caller's snapshot stays as it was; a name in
    // `changed` replaces or adds that file.
    for (const auto& [name, bytes] : changed) files[name] = bytes;
    return files;
  }
};

// Every refused level leaves the run at exit 0 with only "users read" counted. The third entry is
// refused even though zok.cfg has a subsec line, because that line itself was refused.
TEST_F(SysopTextTest, LevelsOutOfRangeAreNeverAppliedAndAreNamed) {
  WriteFile("zok.cfg",
            "rapath .\\\r\n"
            "ralog RA.LOG\r\n"
            "sublist SUBS.TXT\r\n"
            "subsubject Paid\r\n"
            "subtext sub.txt\r\n"
            "calls 10 1 70000\r\n"
            "ratio -5 2 10\r\n"
            "subsec -1\r\n");
  WriteFile("sub.txt", "Thank you\r\n");
  const std::string list = "Some User /S-5\r\nOther User /S70000\r\nThird User /M3\r\n";
  WriteFile("SUBS.TXT", list);
  const std::vector<TestUser> users = {{.name = "Some User", .calls = 5},
                                       {.name = "Other User", .downloadK = 900},
                                       {.name = "Third User"}};
  WriteUsers(users);
  // The snapshot is taken before the run, so the final comparison proves the refused entries left
  // USERS.BBS and SUBS.TXT byte for byte.
  const auto before = Files();

  const RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 0) << result.console;
  const std::string refusals[] = {
      "zok.cfg line 6: toLevel 70000 is out of range 0-65535; calls rule not used",
      "zok.cfg line 7: fromLevel -5 is out of range 0-65535; ratio rule not used",
      "zok.cfg line 8: subsec -1 is out of range 0-65535; line not used",
      "SUBS.TXT line 1: level -5 is out of range 0-65535; \"Some User /S-5\" not applied, kept "
      "in the list",
      "SUBS.TXT line 2: level 70000 is out of range 0-65535; \"Other User /S70000\" not "
      "applied, kept in the list",
      "SUBS.TXT line 3: no /S level, and the subsec line of zok.cfg is not used; \"Third User "
      "/M3\" not applied, kept in the list",
  };
  // The refusals appear in zok.cfg order and then SUBS.TXT order; each becomes a marked console
  // line and a timestamped CRLF line in the log.
  std::string output = kBanner, log = kLogHead;
  for (const std::string& text : refusals) {
    output += kMark + " " + text + "\n";
    log += "> 09:05:08  " + text + "\r\n";
  }
  EXPECT_EQ(result.output, output + "\n" + kMark + " Processing users\n" + kMark + " ZOK done.\n\n");
  EXPECT_EQ(result.errors, Summary({.usersRead = 3}));
  // No level changed, no message was posted, the list stays as written.
  EXPECT_EQ(Files(), With(before, {{"RA.LOG", log + "> 09:05:08  Processing users\r\n"
                                                    "> 09:05:08  ZOK done.\r\n"},
                                   {"zok.dat", "94-03-07\r\n"},
                                   {"ZOK.LCK", ""}}));
}

// Three lines are silently misread: a misspelt keyword, a keyword followed by a tab (both
// ignored), and a "; first step" that is taken as a comment. The second run writes out only the
// line that survives, "calls 10 0 20".
TEST_F(SysopTextTest, DoubtfulConfigurationLinesAreToldOnStandardErrorOnly) {
  // The same board twice: with three silent mistakes, and with what the program reads
  // them as written out. Everything but standard error must be the same, byte for byte.
  const std::string head =
      "rapath .\\\r\nmsgboard 1\r\nralog RA.LOG\r\nreport\r\ncallssubject Calls\r\ncallstext c.txt\r\n";
  const struct {
    std::string config;
    std::string errors;
  } runs[] = {
      {head + "calsl 10 1 30\r\nCalls\t10 1 40\r\ncalls 10 0 20 ; first step\r\n",
       "zok.cfg line 7: unknown keyword \"calsl\"; line ignored\n"
       "zok.cfg line 8: keyword \"calls\" is followed by a tab; only a blank separates a keyword "
       "from its value; line ignored\n"
       "zok.cfg line 9: \";\" after blanks does not start a comment; \"; first step\" taken as "
       "one\n"},
      {head + "calls 10 0 20\r\n", ""},
  };
  // One entry per run, compared after the loop.
  std::map<std::string, std::string> files[2];
  std::string outputs[2];
  for (int i = 0; i < 2; ++i) {
    Clear();
    WriteFile("zok.cfg", runs[i].config);
    WriteFile("c.txt", "Level $tolevel\r\n");
    WriteUsers({{.name = "Joe", .calls = 5}});
    const RunResult result = RunZok();
    EXPECT_EQ(result.exitCode, 0) << result.console;
    EXPECT_EQ(result.errors,
              runs[i].errors + Summary({.usersRead = 1, .raised = 1, .messagesStored = 1}));
    EXPECT_EQ(ReadUser(0).security(), 20);
    outputs[i] = result.output;
    files[i] = Files();
    // zok.cfg differs between the runs by design, so it is left out of the byte comparison.
    files[i].erase("zok.cfg");
  }
  // Threshold 0 matches Joe's 5 calls, so he is raised from 10 to 20 in both runs.
  EXPECT_NE(outputs[0].find(kMark + "   Joe upgraded from 10 to 20 [Calls => 0]\n"),
            std::string::npos)
      << outputs[0];
  // The warnings differ only on standard error; console and files must match exactly.
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(files[0], files[1]);
  EXPECT_TRUE(files[0].count("MSGHDR.BBS"));
}

// The name holds ESC, CR, LF, 0x1A and BEL. On the console each of these becomes a UTF-8 glyph,
// while printable bytes such as "[2J" stay.
TEST_F(SysopTextTest, ControlCharactersOfANameShowAsGlyphsAndNeverBreakALogLine) {
  const std::string name = "Eve\x1B[2J\r\nX\x1A\x07";
  const std::string consoleName = "Eve\xE2\x86\x90[2J\xE2\x99\xAA\xE2\x97\x99X\xE2\x86\x92\xE2\x80\xA2";
  // In a log file, CR, LF and 0x1A each become a blank while ESC and BEL stay. So
  // "Eve\x1B[2J\r\nX\x1A\x07" is logged as "Eve\x1B[2J  X \x07".
  const std::string upgrade = " upgraded from level 10 to level 20 [Calls => 1]";
  const struct {
    const char* ralog;
    std::string logLine;  // as the log shows it, where it is a file
  } cases[] = {
      {"ralog RA.LOG\r\n", "> 09:05:08    Eve\x1B[2J  X \x07" + upgrade + "\r\n"},
      {"", ""},  // the log goes to standard output
  };
  for (const auto& c : cases) {
    Clear();
    WriteFile("zok.cfg", "rapath .\\\r\nmsgboard 1\r\nreport\r\nstatscrn STATS\r\ncallssubject Calls\r\n"
                         "callstext c.txt\r\ncalls 10 1 20\r\n" +
                             std::string(c.ralog));
    WriteFile("c.txt", "Hi $name\r\n");
    const TestUser eve{.name = name, .calls = 3};
    WriteUsers({eve});
    const RunResult result = RunZok();
    ASSERT_EQ(result.exitCode, 0) << result.console;
    EXPECT_EQ(result.errors, Summary({.usersRead = 1, .raised = 1, .messagesStored = 1}));
    EXPECT_NE(result.output.find(kMark + "   " + consoleName + " upgraded from 10 to 20 [Calls => "
                                                              "1]\n"),
              std::string::npos)
        << result.output;
    // No byte below 0x20 except the line feed may reach standard output, whether the log goes
    // there or not.
    for (char control = 0; control < 0x20; ++control) {
      if (control != '\n') {
        EXPECT_EQ(result.output.find(control), std::string::npos) << int(control);
      }
    }
    // With no ralog line, the log lines are written to standard output among the console lines.
    if (*c.ralog == '\0') {
      // The log's own lines stay lines; the name's line break is a blank, then a glyph.
      EXPECT_NE(result.output.find("\n> 09:05:08    Eve\xE2\x86\x90[2J  X \xE2\x80\xA2" + upgrade + "\n"),
                std::string::npos)
          << result.output;
    } else {
      EXPECT_EQ(ReadFile("RA.LOG"), kLogHead + "> 09:05:08  Processing users\r\n" + c.logLine +
                                        "> 09:05:08  ZOK done.\r\n");
    }
    // The files keep every byte: the record's name, the message's recipient, and the
    // control sequences of the screens.
    UserRecord raised = MakeRecord(eve);
    // Only the level differs from the record as written, so the name bytes in USERS.BBS stay
    // exactly as they were.
    raised.set_security(20);
    EXPECT_EQ(ReadFile("USERS.BBS"), std::string(raised.bytes.begin(), raised.bytes.end()));
    const auto messages = ReadMessages("H001" + dir_ + "/");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].to, name);
    EXPECT_NE(messages[0].text.find("Hi " + name), std::string::npos);
    // The screens are checked for their own control sequences, so the escaping applies only to
    // text shown on the console and in the log.
    EXPECT_NE(ReadFile("STATS.ANS").find("\x1B[0;40m\x1B[2J\r\n"), std::string::npos);
    EXPECT_NE(ReadFile("STATS.AVT").find("\x0C\x16\x01\x07\r\n"), std::string::npos);
  }
}

// The first 35 characters of "John Jacob Jingleheimer Schmidt the Third" are "John Jacob
// Jingleheimer Schmidt the", which matches the uppercase record name, so the match ignores case.
// Mary matches no user, and neither does Pat.
TEST_F(SysopTextTest, LongSubscriberNameMatchesOnItsFirst35Characters) {
  WriteFile("zok.cfg",
            "rapath .\\\r\nmsgboard 1\r\nralog RA.LOG\r\nreport\r\nsublist SUBS.TXT\r\nsubsubject Paid\r\n"
            "subtext sub.txt\r\n");
  WriteFile("sub.txt", "Thank you, $name\r\n");
  WriteFile("SUBS.TXT",
            "John Jacob Jingleheimer Schmidt the Third /S50\r\n"
            "Mary Elizabeth Montgomery-Fairweather Jones /S70 /M0\r\n"
            "Pat /S30\r\n");
  const TestUser john{.name = "JOHN JACOB JINGLEHEIMER SCHMIDT THE"};
  const TestUser other{.name = "Other"};
  WriteUsers({john, other});
  const auto before = Files();

  const RunResult result = RunZok();
  ASSERT_EQ(result.exitCode, 0) << result.console;
  EXPECT_EQ(result.errors,
            Summary({.usersRead = 2, .raised = 1, .subscriptions = 1, .messagesStored = 1}));
  const std::string upgraded = "JOHN JACOB JINGLEHEIMER SCHMIDT THE upgraded from ";
  EXPECT_NE(result.output.find(kMark + "   " + upgraded + "10 to 50 [Subscription]\n"),
            std::string::npos)
      << result.output;

  UserRecord raised = MakeRecord(john);
  raised.set_security(50);
  // With no /M, the subscription runs 12 months: today, 94-03-07, gives 03-07-95.
  raised.set_subDate("03-07-95");
  const auto messages = ReadMessages("H001" + dir_ + "/");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].to, john.name);
  EXPECT_EQ(messages[0].subject, "Paid");
  // The unapplied long name goes back whole, as written; a short one normalised.
  auto expected = With(before, {
                                   {"USERS.BBS", std::string(raised.bytes.begin(),
                                                             raised.bytes.end()) +
                                                     Record(other)},
                                   {"SUBS.TXT",
                                    "Mary Elizabeth Montgomery-Fairweather Jones /S70 /M0\r\n"
                                    "PAT /S30 /M12\r\n"},
                                   {"zok.dat", "94-03-07\r\n"},
                                   {"ZOK.LCK", ""},
                                   {"RA.LOG", kLogHead + "> 09:05:08  Processing users\r\n"
                                                         "> 09:05:08    " +
                                                  upgraded +
                                                  "level 10 to level 50 [Subscription]\r\n"
                                                  "> 09:05:08  ZOK done.\r\n"},
                               });
  auto after = Files();
  // The message base files are checked through ReadMessages above, so they are dropped here. Each
  // erase must find its file, which proves the base was created.
  for (const char* base : {"MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS", "MSGTOIDX.BBS",
                           "MSGTXT.BBS"}) {
    EXPECT_EQ(after.erase(base), 1u) << base;
  }
  EXPECT_EQ(after, expected);
}

// One character over the 124 a base location holds stops the run before anything changes, whether
// the length comes from rapath or msgpath. The reported line number is where that keyword appears
// in zok.cfg.
TEST_F(SysopTextTest, BaseLocationTooLongStopsTheRunBeforeAnyChange) {
  // A location of 125 characters: one more than a base keeps.
  const std::string location = dir_ + "/" + std::string(124 - dir_.size(), 'b');
  ASSERT_EQ(location.size(), 125u);
  const struct {
    std::string area;
    std::string what;
    int line;
  } cases[] = {
      {"rapath " + location + "\r\n", "rapath", 1},
      {"rapath .\\\r\nmsgtype J\r\nmsgpath " + location + "\r\n", "msgpath", 3},
  };
  for (const auto& c : cases) {
    Clear();
    // The directory must exist, so the run fails on the length and not on a missing path.
    std::filesystem::create_directories(location);
    WriteFile("zok.cfg", c.area + "ralog RA.LOG\r\ncallssubject Calls\r\ncallstext c.txt\r\n"
                                  "calls 10 1 20\r\n");
    WriteFile("c.txt", "x\r\n");
    const TestUser joe{.name = "Joe", .calls = 5};
    WriteUsers({joe});
    // In the rapath case the user file is read from the long directory, so it gets a copy of Joe's
    // record there too.
    WriteFile(location.substr(dir_.size() + 1) + "/USERS.BBS", Record(joe));
    const auto before = Files();

    const std::string diagnostic = "zok.cfg line " + std::to_string(c.line) + ": " + c.what +
                                   " is 125 characters long, but a message base location holds "
                                   "124: " +
                                   location + "\n";
    // Only RA.LOG appears afterwards. It holds just the error line, with no zok.dat written and no
    // ZOK.LCK.
    RunResult result = RunZok();
    EXPECT_EQ(result.exitCode, 1) << result.console;
    EXPECT_EQ(result.output, kBanner + kMark + " Error opening message base\n");
    EXPECT_EQ(result.errors, diagnostic);
    EXPECT_EQ(Files(), With(before, {{"RA.LOG", kLogHead + "> 09:05:08  Error opening message "
                                                           "base\r\n"}}));

    // A statistics run posts nothing: it is only told.
    std::filesystem::remove(PathOf("RA.LOG"));
    // A statistics run posts no messages, so the same diagnostic goes to standard error but the
    // run finishes with exit 0 and Joe's level stays unchanged.
    result = RunZok("/S");
    EXPECT_EQ(result.exitCode, 0) << result.console;
    EXPECT_EQ(result.errors, diagnostic);
    EXPECT_EQ(ReadUser(0).security(), 10);
  }
}

}  // namespace
}  // namespace zok::testing
