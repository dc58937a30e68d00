// Whole-program tests of the run itself: switches, configuration, zok.dat, the log and
// the failures of the run table.

#include <filesystem>

#include "bbs_fixture.h"

namespace zok::testing {
namespace {

// Every status line the tests look for starts with this mark and one space, so the searches below
// prepend it to the expected text.
const std::string kMark = "\xE2\x96\xA0";  // the status mark, character 254, in UTF-8

// Adds a usual configuration to the board fixture, so that each test only writes the users it
// needs.
class RunSequenceTest : public BbsFixture {
 protected:
  // Writes a configuration with the current directory as base path, a log, the report switch and a
  // greeting whose text uses $name. The `extra` text is appended after these lines, so its own
  // lines must end with CR LF. The greeting text file it names is written too.
  void WriteConfig(const std::string& extra = "") const {
    WriteFile("zok.cfg",
              "rapath .\\\r\nralog .\\RA.LOG\r\nreport\r\n"
              "hellosubject Welcome\r\nhellotext hello.txt\r\n" +
                  extra);
    WriteFile("hello.txt", "Hello $name\r\n");
  }
};

// With no configuration the run must stop with exit code 1 before creating anything, so the
// scratch directory stays empty, with no log and no zok.dat.
TEST_F(RunSequenceTest, MissingConfigurationStopsWithOneAndTouchesNothing) {
  const RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.console.find(kMark + " Configuration file (ZOK.CFG) not present\n"),
            std::string::npos)
      << result.console;
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(RunSequenceTest, HelpAndVersionTouchNoFile) {
  // Each switch is tried on a board with a configuration and a user, so a run that went past the
  // switch would leave a log or zok.dat behind.
  for (const char* arg : {"--help", "--version"}) {
    WriteConfig();
    WriteUsers({{.name = "Joe"}});
    const RunResult result = RunZok(arg);
    EXPECT_EQ(result.exitCode, 0) << arg;
    EXPECT_FALSE(Exists("RA.LOG")) << arg;
    EXPECT_FALSE(Exists("zok.dat")) << arg;
  }
  // The version text is checked on a run of its own, since the loop checks only exit codes and
  // files.
  EXPECT_NE(RunZok("--version").console.find("ZOK 1.10"), std::string::npos);
}

// Only the upper-case name exists, so exit code 0 shows the configuration is found without regard
// to case. A file with just the base path is enough.
TEST_F(RunSequenceTest, UpperCaseConfigurationNameIsFound) {
  WriteFile("ZOK.CFG", "rapath .\\\r\n");
  WriteUsers({});
  EXPECT_EQ(RunZok().exitCode, 0);
}

TEST_F(RunSequenceTest, LastRunFileDecidesGreetingsOncePerDay) {
  WriteConfig();
  WriteUsers({{.name = "Joe"}});

  // First run: no zok.dat, so today counts as the last run and nobody is greeted.
  RunResult result = RunZok();
  // ASSERT rather than EXPECT, because every later step depends on the zok.dat this run writes.
  ASSERT_EQ(result.exitCode, 0) << result.console;
  EXPECT_NE(result.console.find("\n\n; New users have been processed today\n"), std::string::npos)
      << result.console;
  // zok.dat holds the last run's day as two-digit year, month and day, then CR LF.
  EXPECT_EQ(ReadFile("zok.dat"), "94-03-07\r\n");

  // The next day the date in zok.dat differs from today: new users are processed.
  result = RunZok("", "1994-03-08 08:00:00");
  EXPECT_NE(result.console.find(kMark + " ZOK was last run on 94-03-07; Processing new users\n"),
            std::string::npos)
      << result.console;
  // The settings echo names Newusers on this run, where greetings are due.
  EXPECT_NE(result.console.find("Settings: Allprocessing Newusers"), std::string::npos);
  EXPECT_EQ(ReadFile("zok.dat"), "94-03-08\r\n");

  // Again the same day: nobody.
  result = RunZok("", "1994-03-08 09:00:00");
  EXPECT_NE(result.console.find(" ZOK was last run on 94-03-08; New users have been processed "
                                "today\n"),
            std::string::npos)
      << result.console;

  // A statistics-only run on a later day neither greets nor rewrites zok.dat.
  result = RunZok("/s", "1994-03-09 09:00:00");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.console.find("Settings: Stats_only \n"), std::string::npos) << result.console;
  EXPECT_EQ(ReadFile("zok.dat"), "94-03-08\r\n");
}

// Pairs each switch string with the mode its settings echo shows. Case does not matter, and both -
// and / start a switch. Letters after the first are ignored, so /Sxyz and -Upgrade still count.
// With /S followed by -u, upgrade only is shown.
TEST_F(RunSequenceTest, SwitchesChooseTheMode) {
  WriteConfig();
  WriteUsers({});
  const struct {
    const char* args;
    const char* echo;
  } cases[] = {
      {"", "Allprocessing "},  {"-s", "Stats_only "},      {"/Sxyz", "Stats_only "},
      {"/U", "Upgrade_only "}, {"/S -u", "Upgrade_only "}, {"-Upgrade", "Upgrade_only "},
  };
  for (const auto& c : cases) {
    const RunResult result = RunZok(c.args);
    EXPECT_NE(result.console.find(std::string("Settings: ") + c.echo), std::string::npos)
        << c.args << "\n"
        << result.console;
  }
}

// Each bad line is skipped without ending the run. The one good calls rule still applies: Joe goes
// from the default level 10 to 20 through its threshold of 0.
TEST_F(RunSequenceTest, BadConfigurationLinesNeverStopTheRun) {
  std::string config =
      "rapath .\\\r\nralog RA.LOG\r\nreport\r\n"
      "Calls\t10 1 20\r\n"    // a tab is part of the keyword: matches nothing
      "frobnicate 1 2 3\r\n"  // unknown keyword
      "  ; note\r\n"          // keyword ";"
      "exclude lots\r\nratiofree -\r\nsubsec ?\r\n"
      "calls 10 x 30\r\n"  // no threshold: not a rule to use
      "calls 10 0 20 ; the first step\r\n"
      "callssubject Calls\r\ncallstext c.txt\r\n" +
      std::string(300, 'z') + "\r\nmsgboard 1\r\n";             // a line over 255 bytes
  for (int i = 0; i < 60; ++i) config += "messages 1 1 2\r\n";  // more than 50 rules
  // The line over 255 bytes and the sixty messages rules come after every line the assertions rely
  // on.
  WriteFile("zok.cfg", config);
  WriteFile("c.txt", "x\r\n");
  WriteUsers({{.name = "Joe"}});
  const RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 0) << result.console;
  EXPECT_EQ(ReadUser(0).security(), 20);
  EXPECT_NE(result.console.find("Joe upgraded from 10 to 20 [Calls => 0]"), std::string::npos)
      << result.console;
  EXPECT_NE(result.console.find("zok.cfg line 10: threshold \"x\" does not parse; calls rule "
                                "not used\n"),
            std::string::npos)
      << result.console;
}

// With multinode_conditional and nothing found in the scratch directory, the settings echo leaves
// out Multinode and no warning is printed.
TEST_F(RunSequenceTest, ConditionalMultinodeWithNothingFoundIsOffWithoutWarning) {
  WriteFile("zok.cfg", "rapath .\\\r\nreport\r\nmultinode\r\nmultinode_conditional\r\n");
  WriteUsers({});
  RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.console.find("Settings: Allprocessing \n"), std::string::npos) << result.console;
  EXPECT_EQ(result.console.find("Warning"), std::string::npos);

  // The same board without the conditional line shows that multinode alone is echoed as on.
  WriteFile("zok.cfg", "rapath .\\\r\nreport\r\nmultinode\r\n");
  result = RunZok();
  EXPECT_NE(result.console.find("Settings: Multinode Allprocessing \n"), std::string::npos)
      << result.console;
}

// The statscrn base name gets .ASC, .ANS and .AVT files. An upgrade-only run writes none of them,
// while a full run writes all three.
TEST_F(RunSequenceTest, OnlyStatisticsRunsWriteTheScreen) {
  WriteFile("zok.cfg", "rapath .\\\r\nstatscrn STATS\r\nexclude 100\r\n");
  WriteUsers({{.name = "Joe", .calls = 3}});
  ASSERT_EQ(RunZok("/U").exitCode, 0);
  EXPECT_FALSE(Exists("STATS.ASC") || Exists("STATS.ANS") || Exists("STATS.AVT"));
  ASSERT_EQ(RunZok().exitCode, 0);
  // Joe is the board's only user, so the total reads 1.
  EXPECT_NE(ReadFile("STATS.ASC").find("Total users:     1\r\n"), std::string::npos)
      << ReadFile("STATS.ASC");
  EXPECT_TRUE(Exists("STATS.ANS") && Exists("STATS.AVT"));
}

// Without USERS.BBS the run ends with exit code 1 and reports the error only on the console. The
// log gets no Error line, and zok.dat is not written.
TEST_F(RunSequenceTest, MissingUserFileIsReportedAndNotLogged) {
  WriteConfig();
  const RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.console.find(kMark + " Error opening USERS.BBS - File not found.\n"),
            std::string::npos)
      << result.console;
  EXPECT_EQ(ReadFile("RA.LOG").find("Error"), std::string::npos);
  EXPECT_FALSE(Exists("zok.dat"));
}

TEST_F(RunSequenceTest, ShortLastRecordEndsWithTheReadErrorNumber) {
  WriteConfig();
  WriteUsers({{.name = "Joe"}});
  // Appending 500 bytes after the whole records leaves a trailing partial record for the run to
  // read.
  WriteFile("USERS.BBS", ReadFile("USERS.BBS") + std::string(500, 'x'));
  const RunResult result = RunZok();
  // The exit code is the read error number itself.
  EXPECT_EQ(result.exitCode, 100) << result.console;
  EXPECT_NE(result.console.find(kMark + " I/O error 100 reading "), std::string::npos)
      << result.console;
  // The log says why it ends there.
  const std::string log = ReadFile("RA.LOG");
  EXPECT_NE(log.find("Processing users"), std::string::npos);
  // The log names the file with the base path and says the run stopped. It lacks the done line,
  // and zok.dat is not written.
  EXPECT_NE(log.find("  I/O error 100 reading .\\USERS.BBS; ZOK stopped\r\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("ZOK done."), std::string::npos);
  EXPECT_FALSE(Exists("zok.dat"));
}

// A new log starts with a creation line, a blank line and a dashed header with the day, then one
// timestamped line per status.
TEST_F(RunSequenceTest, NewRemoteAccessLogThenAppendedOpusLog) {
  WriteFile("zok.cfg", "rapath .\\\r\nralog .\\RA.LOG\r\n");
  WriteUsers({});
  ASSERT_EQ(RunZok().exitCode, 0);
  EXPECT_EQ(ReadFile("RA.LOG"),
            "> 09:05:08  System log created by ZOK 1.10\r\n"
            "\r\n"
            "----------  Mon 07 Mar 94, ZOK 1.10\r\n"
            "> 09:05:08  Processing users\r\n"
            "> 09:05:08  ZOK done.\r\n");

  // The BBS left an end-of-file mark: the next lines follow the old text directly.
  WriteFile("RA.LOG", ReadFile("RA.LOG") + "\x1A");
  // ralog names the file in lower case, yet RA.LOG is appended to. opuslog switches to day-month
  // stamps with the ZOK! tag and a Begin line in place of the dashed header.
  WriteFile("zok.cfg", "rapath .\\\r\nralog ra.log\r\nopuslog\r\n");
  ASSERT_EQ(RunZok("", "1994-03-08 10:11:12").exitCode, 0);
  EXPECT_EQ(ReadFile("RA.LOG"),
            "> 09:05:08  System log created by ZOK 1.10\r\n"
            "\r\n"
            "----------  Mon 07 Mar 94, ZOK 1.10\r\n"
            "> 09:05:08  Processing users\r\n"
            "> 09:05:08  ZOK done.\r\n"
            "\r\n"
            "> 08-Mar 10:11:12 ZOK! Begin\r\n"
            "> 08-Mar 10:11:12 ZOK! Processing users\r\n"
            "> 08-Mar 10:11:12 ZOK! ZOK done.\r\n");
}

TEST_F(RunSequenceTest, EmptyLogPathWritesTheLogToTheConsole) {
  WriteFile("zok.cfg", "rapath .\\\r\n");
  WriteUsers({});
  const RunResult result = RunZok();
  EXPECT_EQ(result.exitCode, 0);
  // With no ralog the log lines appear on the console after the status lines, with LF endings and
  // without the creation line a new file would get.
  EXPECT_NE(result.console.find("\n\n----------  Mon 07 Mar 94, ZOK 1.10\n"), std::string::npos)
      << result.console;
  // Each status line is directly followed by its log copy.
  EXPECT_NE(result.console.find(" Processing users\n> 09:05:08  Processing users\n"
                                "> 09:05:08  ZOK done.\n"),
            std::string::npos);
  EXPECT_EQ(result.console.find("System log created"), std::string::npos);
}

TEST_F(RunSequenceTest, ConsoleOfAQuietRun) {
  WriteFile("zok.cfg", "rapath .\\\r\nralog log.txt\r\n");
  WriteUsers({});
  const RunResult result = RunZok();
  // With no users and the log in log.txt, the console holds two banner lines, two blank lines, the
  // status lines, a blank line and the summary with every count at zero.
  EXPECT_EQ(result.console, kMark + " ZOK 1.10: Tierfold for RemoteAccess 2.0x\n" + kMark +
                                " Written by the ZOK developers; built for Linux sysops\n"
                                "\n"
                                "\n" +
                                kMark + " Processing users\n" + kMark + " ZOK done.\n\n" +
                                "ZOK summary: 0 users read, 0 levels raised, 0 lowered, "
                                "0 greetings, 0 subscriptions, 0 messages stored, 0 messages "
                                "of an earlier run delivered\n");
}

}  // namespace
}  // namespace zok::testing
