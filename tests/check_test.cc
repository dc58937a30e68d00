// Whole-program tests of --check: one line per finding on standard output, exit 1 when
// anything was found and 0 when nothing was, and never a changed or new file.

#include "bbs_fixture.h"

namespace zok::testing {
namespace {

class CheckTest : public BbsFixture {
 protected:
  // Runs the check and makes sure it left every file as it was.
  RunResult Check(const std::string& args = "--check") {
    const auto before = Files();
    const RunResult result = RunZok(args);
    EXPECT_TRUE(Files() == before) << "the check changed a file";
    return result;
  }
};

TEST_F(CheckTest, SoundBoardHasNothingToReport) {
  WriteFile("zok.cfg",
            "rapath .\\\r\nralog RA.LOG\r\nstatscrn STATS\r\nexclude 100\r\nmsgboard 7\r\n"
            "callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 50 20\r\ncalls 20 90 30\r\n"
            "sublist subs.txt\r\nsubsubject Paid\r\nsubtext calls.txt\r\n");
  WriteFile("calls.txt", "Dear $firstname, level $tolevel costs $5.\r\n");
  WriteFile("subs.txt", "Joe Caller /S60 /M3\r\n");
  WriteUsers({{.name = "Joe Caller"}});
  const RunResult result = Check();
  EXPECT_EQ(result.exitCode, 0) << result.console;
  EXPECT_EQ(result.output,
            "zok.cfg line 1: message base board 7 in .\\: not there yet; the first message of a "
            "run creates it\n"
            "subs.txt line 1: read as JOE CALLER, level 60, 3 months\n"
            "Checked: nothing found.\n");
  EXPECT_EQ(result.errors, "");
  EXPECT_FALSE(Exists("RA.LOG"));
}

TEST_F(CheckTest, EveryFindingIsOneLineWithItsFileAndLine) {
  WriteFile("zok.cfg",
            "rapath .\\\r\nralog logs\\RA.LOG\r\nstatscrn STATS\r\nmsgtype H\r\nmsgboard 7\r\n"
            "callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 50 20\r\ncalls 10 80 30\r\n"
            "messages 20 5 10\r\nbogus 1\r\nhellosubject Hi\r\nhellotext missing.txt\r\n"
            "sublist subs.txt\r\nratio 20 0 10\r\ncalls\t10 1 2\r\nexclude 1OO\r\n"
            "rupsubj Up\r\nruptext .\r\n");
  WriteFile("calls.txt", "Dear $nme,\r\nlevel $tolevel, $Name and $names.\r\n");
  WriteFile("subs.txt", "Joe Caller /S60\r\nNobody Here /M2\r\nBad Level /S70000\r\n");
  WriteUsers({{.name = "Joe Caller"}, {.name = "Ann Other"}});
  WriteFile("USERS.BBS", ReadFile("USERS.BBS") + "0123456789");
  // Counters of a base written to, and no other file: damaged (not a creation cut short).
  WriteFile("MSGINFO.BBS", std::string(406, '\1'));
  const RunResult result = Check();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.output,
            "zok.cfg line 11: unknown keyword \"bogus\"; line ignored\n"
            "zok.cfg line 16: keyword \"calls\" is followed by a tab; only a blank separates a "
            "keyword from its value; line ignored\n"
            "zok.cfg line 17: exclude \"1OO\" does not parse; line not used\n"
            "zok.cfg line 9: calls rule \"10 80 30\" can never fire: an earlier rule always "
            "moves users at level 10 on first\n"
            "zok.cfg line 10: messages rules without all of msgssubject and msgstext: levels "
            "change and the messages go out without a subject or text\n"
            "zok.cfg line 15: ratio rules without all of rdownsubj, rdowntext, rupsubj and "
            "ruptext: levels change and the messages go out without a subject or text\n"
            "zok.cfg line 15: ratio rule \"20 0 10\" never acts: a ratio 1:0 has nothing to "
            "compare\n"
            "zok.cfg line 8: calls rule \"10 50 20\" is part of a loop: level 20 leads back to "
            "10, so a user can change level and get a message on every run\n"
            "zok.cfg line 10: messages rule \"20 5 10\" is part of a loop: level 10 leads back "
            "to 20, so a user can change level and get a message on every run\n"
            "zok.cfg line 17: exclude 0: the statistics screen counts nobody\n"
            "zok.cfg line 13: hellotext missing.txt: missing\n"
            "calls.txt line 1: $nme is not a macro; it stays in the message as written\n"
            "calls.txt line 2: $Name is not a macro; it stays in the message as written\n"
            "zok.cfg line 19: ruptext .: not a regular file\n"
            "zok.cfg line 1: .\\USERS.BBS: 2042 bytes are not a whole number of 1016-byte "
            "records (10 bytes over)\n"
            "zok.cfg line 1: message base board 7 in .\\: the base files are inconsistent "
            "(sizes do not match) (code 5000)\n"
            "subs.txt line 1: read as JOE CALLER, level 60, 12 months\n"
            "subs.txt line 2: no /S level, and zok.cfg has no subsec line; \"Nobody Here /M2\" "
            "not applied, kept in the list\n"
            "subs.txt line 3: level 70000 is out of range 0-65535; \"Bad Level /S70000\" not "
            "applied, kept in the list\n"
            "zok.cfg line 2: ralog logs\\RA.LOG: cannot be created: its directory logs\\ is "
            "missing\n"
            "Checked: 19 findings.\n");
}

TEST_F(CheckTest, MissingConfigurationIsTheOneFinding) {
  const RunResult result = Check();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, "zok.cfg: missing (" + dir_ + "/zok.cfg)\nChecked: 1 finding.\n");
}

}  // namespace
}  // namespace zok::testing
