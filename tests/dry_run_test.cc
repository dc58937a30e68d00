// Whole-program tests of --dry-run: it shows what a run would do and writes nothing at
// all, not even when it meets a fault, and what it shows is what a real run then does.

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "bbs_fixture.h"
#include "message_reader.h"

namespace zok::testing {
namespace {

const std::string kMark = "\xE2\x96\xA0";  // the status mark, character 254, in UTF-8

class DryRunTest : public BbsFixture {
 public:
  // For the table of faults, which spoils the board from outside.
  using BbsFixture::PathOf;
  using BbsFixture::ReadFile;
  using BbsFixture::WriteFile;
  // Adds a line to zok.cfg; a later line wins.
  void AddConfig(const std::string& line) const {
    WriteFile("zok.cfg", ReadFile("zok.cfg") + line);
  }

 protected:
  // A Hudson board 7 in the directory with chained calls rules, a ratio rule, greetings
  // and a subscription; `report` off, so the dry run's action lines are its own.
  void WriteBoard() {
    WriteFile("zok.cfg",
              "rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\nmsgtype H\r\nmsgboard 7\r\n"
              "statscrn STATS\r\nexclude 100\r\nsublist subs.txt\r\n"
              "hellosubject Welcome\r\nhellotext hello.txt\r\n"
              "callssubject More calls\r\ncallstext calls.txt\r\n"
              "calls 10 50 20\r\ncalls 20 100 30\r\n"
              "rdownsubj Ratio down\r\nrdowntext down.txt\r\nrupsubj Ratio up\r\n"
              "ruptext up.txt\r\nratio 30 5 15\r\n"
              "subsubject Subscribed\r\nsubtext sub.txt\r\n");
    WriteFile("hello.txt", "Hello $firstname.\r\n");
    WriteFile("calls.txt", "From $fromlevel to $tolevel after $calls calls.\r\n");
    WriteFile("down.txt", "Ratio $currentratio, needed $ratio.\r\n");
    WriteFile("up.txt", "Back to $tolevel.\r\n");
    WriteFile("sub.txt", "Level $tolevel.\r\n");
    WriteFile("subs.txt", "Paula Payer /S60 /M3\r\n");
    WriteFile("zok.dat", "94-03-06\r\n");
    WriteUsers({{.name = "Sysop", .security = 100, .calls = 900},
                {.name = "Chain Carl", .calls = 150},
                // Raised to 30 by the calls rules, then down to 15 by the ratio rule.
                {.name = "Leech Lou", .calls = 120, .uploadK = 100, .downloadK = 7000},
                {.name = "New Nina", .calls = 1, .firstDate = "03-06-94"},
                {.name = "Paula Payer", .calls = 3}});
  }

  // The last line of the console: the one a run that stops ends with.
  static std::string StopLine(const std::string& output) {
    std::string text = output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.find_last_of('\n') + 1);
  }

  // Every file of the directory stays as it was.
  void ExpectUnchanged(const std::map<std::string, std::string>& before) const {
    const std::map<std::string, std::string> after = Files();
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : before) {
      const auto found = after.find(name);
      ASSERT_NE(found, after.end()) << name << " is gone";
      EXPECT_TRUE(found->second == bytes) << name << " changed";
    }
    for (const auto& [name, bytes] : after) EXPECT_TRUE(before.count(name)) << name << " is new";
  }
};

TEST_F(DryRunTest, ShowsEveryActionWithItsMessageAndWritesNothing) {
  WriteBoard();
  const auto before = Files();
  RunPlatform platform;
  const RunResult result = RunZokHere(platform, {"--dry-run", "--show-messages"});
  platform.CloseAll();
  // Not even a file made and removed again (a screen's new file, a trial of zok.dat):
  // in a directory the sysop may not write, that alone would stop the run.
  EXPECT_EQ(platform.made, std::vector<std::string>{});
  EXPECT_EQ(platform.writes, (std::map<std::string, int>{}));
  EXPECT_TRUE(platform.renamed.empty());
  EXPECT_EQ(result.exitCode, 0) << result.console;
  EXPECT_EQ(result.errors,
            "ZOK summary of the dry run, nothing written: 5 users read, 3 levels raised, "
            "1 lowered, 1 greeting, 1 subscription, 5 messages stored, 0 messages of an earlier "
            "run delivered\n");
  EXPECT_EQ(result.output, kMark + " ZOK 1.10: Tierfold for RemoteAccess 2.0x\n" + kMark +
                               " Written by the ZOK developers; built for Linux sysops\n\n" +
                               kMark +
                               " Dry run: nothing is written; this is what a run would do.\n\n" +
                               kMark + " Processing users\n" + kMark +
                               "   Chain Carl upgraded from 10 to 30 [Calls => 100]\n"
                               "      To: Chain Carl\n"
                               "      Subject: More calls\n"
                               "      | From 10 to 30 after 150 calls.\n" +
                               kMark +
                               "   Leech Lou upgraded from 10 to 30 [Calls => 100]\n"
                               "      To: Leech Lou\n"
                               "      Subject: More calls\n"
                               "      | From 10 to 30 after 120 calls.\n" +
                               kMark +
                               "   Leech Lou downgraded from 30 to 15 [Ratio > 1:5]\n"
                               "      To: Leech Lou\n"
                               "      Subject: Ratio down\n"
                               "      | Ratio 1:70, needed 1:5.\n" +
                               kMark +
                               "   New Nina sent Hello message [New user]\n"
                               "      To: New Nina\n"
                               "      Subject: Welcome\n"
                               "      | Hello New.\n" +
                               kMark +
                               "   Paula Payer upgraded from 10 to 60 [Subscription]\n"
                               "      To: Paula Payer\n"
                               "      Subject: Subscribed\n"
                               "      | Level 60.\n" +
                               kMark + " Statistics screen STATS (not written):\n" +
                               "                           Total users:     5\n"
                               "           Number of calls in userfile:   274\n"
                               "                    Average calls/user:    54\n"
                               " Users that have called more than once:     3 (60%)\n"
                               "             Messages written by users:     0\n"
                               "                 Average messages/user:     0\n"
                               "      Users that have written messages:     0 (0%)\n"
                               "               Files uploaded by users:     0 (100kb)\n"
                               "        Users that have uploaded files:     0 (0%)\n"
                               "             Files downloaded by users:     0 (7000kb)\n"
                               "      Users that have downloaded files:     0 (0%)\n\n" +
                               kMark + " Dry run done; nothing was written.\n\n");
  ExpectUnchanged(before);
  EXPECT_FALSE(Exists("RA.LOG"));

  // Without --show-messages the same, less the texts.
  const RunResult brief = RunZok("--dry-run");
  EXPECT_EQ(brief.exitCode, 0);
  EXPECT_EQ(brief.output.find("      | "), std::string::npos);
  EXPECT_NE(brief.output.find("      Subject: Ratio down\n"), std::string::npos);
  ExpectUnchanged(before);
}

// The dry run meets what the real run would meet and stops where it would stop, with the
// same console line and exit code, but changes no byte on the way; --check names the
// same fault as a problem. `refused` plays a sysop without the right to write those
// files and directories.
TEST_F(DryRunTest, StopsWhereTheRealRunStopsWithNothingWritten) {
  const struct {
    const char* what;
    void (*spoil)(DryRunTest*);
    std::set<std::string> refused;
    const char* line;
    const char* diagnostic;  // a part of the dry run's standard error; "" for none
    int exitCode;
    const char* checked;  // a part of the problem line of --check
  } cases[] = {
      {"missing template",
       [](DryRunTest* t) { std::filesystem::remove(t->PathOf("calls.txt")); },
       {},
       " Message text file calls.txt not found. ZOK aborted.",
       "",
       1,
       "callstext calls.txt: missing"},
      // A message from it could not be stored after its user's level changed.
      {"template too long for the base",
       [](DryRunTest* t) {
         std::string text = t->ReadFile("calls.txt");
         for (int i = 0; i < 200; ++i) text += std::string(100, '.') + "\r\n";
         t->WriteFile("calls.txt", text);
       },
       {},
       " Message text file calls.txt too long for the message base. ZOK aborted.",
       "(code 5002)",
       1,
       "callstext calls.txt: a message from it can be longer"},
      {"Hudson base with a header and no to-index",
       [](DryRunTest* t) {
         t->WriteFile("MSGINFO.BBS", std::string(406, '\0'));
         t->WriteFile("MSGHDR.BBS", std::string(187, '\0'));
         for (const char* name : {"MSGIDX.BBS", "MSGTXT.BBS"}) t->WriteFile(name, "");
       },
       {},
       " Error opening message base",
       ": the base files are incomplete or inconsistent (code 5000)\n",
       1,
       "message base board 7 in .\\: the base files are incomplete or inconsistent"},
      // Counters of a base written to: not a creation cut short, which a run makes again.
      {"Hudson base with a file missing",
       [](DryRunTest* t) { t->WriteFile("MSGINFO.BBS", std::string(406, '\1')); },
       {},
       " Error opening message base",
       "Error opening message base ",
       1,
       "message base board 7 in .\\: the base files are incomplete or inconsistent"},
      {"missing USERS.BBS",
       [](DryRunTest* t) { std::filesystem::remove(t->PathOf("USERS.BBS")); },
       {},
       " Error opening USERS.BBS - File not found.",
       "/USERS.BBS: file not found (error 2)\n",
       1,
       ".\\USERS.BBS: missing"},
      {"short last record",
       [](DryRunTest* t) {
         t->WriteFile("USERS.BBS", t->ReadFile("USERS.BBS") + std::string(10, 'x'));
       },
       {},
       " I/O error 100 reading .\\USERS.BBS",
       "the file ends inside a record\n",
       100,
       ".\\USERS.BBS: 5090 bytes are not a whole number of 1016-byte records"},
      {"missing zok.cfg",
       [](DryRunTest* t) { std::filesystem::remove(t->PathOf("zok.cfg")); },
       {},
       " Configuration file (ZOK.CFG) not present",
       "/zok.cfg: file not found (error 2)\n",
       1,
       "zok.cfg: missing"},
      {"unwritable log",
       [](DryRunTest* t) { t->WriteFile("RA.LOG", "old\r\n"); },
       {"RA.LOG"},
       " I/O error 5 opening RA.LOG",
       "",
       5,
       "ralog RA.LOG: cannot be written"},
      {"missing log directory",
       [](DryRunTest* t) { t->AddConfig("ralog logs\\RA.LOG\r\n"); },
       {},
       " I/O error 3 opening logs\\RA.LOG",
       "",
       3,
       "ralog logs\\RA.LOG: cannot be created: its directory logs\\ is missing"},
      {"read-only USERS.BBS",
       [](DryRunTest*) {},
       {".\\USERS.BBS"},
       " Error opening USERS.BBS -  error 5",
       "",
       1,
       ".\\USERS.BBS: cannot be written"},
      {"unwritable screen directory",
       [](DryRunTest* t) {
         std::filesystem::create_directories(t->PathOf("txt"));
         t->AddConfig("statscrn txt\\STATS\r\n");
       },
       {"txt"},
       " I/O error 5 writing txt\\STATS.AVT",
       "",
       5,
       "statscrn txt\\STATS.AVT: cannot be created"},
      {"read-only message base",
       [](DryRunTest* t) {
         t->WriteFile("MSGINFO.BBS", std::string(406, '\0'));
         for (const char* name : {"MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"})
           t->WriteFile(name, "");
       },
       {"MSGHDR.BBS"},
       " Error opening message base",
       "access denied",
       1,
       "message base board 7 in .\\: access denied"},
      {"rapath misspelt: the root directory",
       [](DryRunTest* t) {
         const std::string config = t->ReadFile("zok.cfg");
         t->WriteFile("zok.cfg", "rapth" + config.substr(config.find(' ')));
       },
       {"/"},
       " Error opening USERS.BBS - File not found.",
       "",
       1,
       "unknown keyword \"rapth\""},
      // USERS.BBS may be written, but the run lock cannot be made beside it.
      {"rapath directory that takes no new file",
       [](DryRunTest* t) {
         std::filesystem::create_directories(t->PathOf("bbs"));
         std::filesystem::rename(t->PathOf("USERS.BBS"), t->PathOf("bbs/USERS.BBS"));
         const std::string config = t->ReadFile("zok.cfg");
         t->WriteFile("zok.cfg", "rapath bbs\\" + config.substr(config.find("\r\n")));
       },
       {"bbs"},
       " I/O error 5 opening bbs\\ZOK.LCK",
       "",
       5,
       "bbs\\ZOK.LCK: the run lock cannot be opened"},
      // Made by an older ZOK run as root, without the rights ZOK now gives the file.
      {"a ZOK.LCK this user may not write",
       [](DryRunTest* t) { t->WriteFile("ZOK.LCK", ""); },
       {".\\ZOK.LCK"},
       " I/O error 5 opening .\\ZOK.LCK",
       "ZOK.LCK: this user may not write it; it holds nothing, so remove it",
       5,
       ".\\ZOK.LCK: the run lock cannot be opened: access denied"},
      {"unwritable list directory",
       [](DryRunTest* t) {
         std::filesystem::create_directories(t->PathOf("lists"));
         std::filesystem::rename(t->PathOf("subs.txt"), t->PathOf("lists/subs.txt"));
         t->AddConfig("sublist lists\\subs.txt\r\n");
       },
       {"lists"},
       " I/O error 5 writing lists\\subs.txt",
       "",
       5,
       "sublist lists\\subs.txt: its directory cannot be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreFiles({});
    WriteBoard();
    c.spoil(this);
    const auto before = Files();
    RunPlatform dryPlatform;
    dryPlatform.refusedWrites = c.refused;
    const RunResult dry = RunZokHere(dryPlatform, {"--dry-run", "--show-messages"});
    dryPlatform.CloseAll();
    EXPECT_EQ(dry.exitCode, c.exitCode) << dry.console;
    EXPECT_EQ(StopLine(dry.output), kMark + c.line) << dry.output;
    EXPECT_NE(dry.errors.find(c.diagnostic), std::string::npos) << dry.errors;
    EXPECT_TRUE(dryPlatform.made.empty() && dryPlatform.writes.empty());
    ExpectUnchanged(before);

    // The check finds, as a problem, whatever stops the dry run.
    RunPlatform checkPlatform;
    checkPlatform.refusedWrites = c.refused;
    const RunResult check = RunZokHere(checkPlatform, {"--check"});
    checkPlatform.CloseAll();
    EXPECT_EQ(check.exitCode, 1) << check.output;
    EXPECT_NE(check.output.find("problem: "), std::string::npos) << check.output;
    EXPECT_NE(check.output.find(c.checked), std::string::npos) << check.output;
    ExpectUnchanged(before);

    RunPlatform realPlatform;
    realPlatform.refusedWrites = c.refused;
    const RunResult real = RunZokHere(realPlatform);
    realPlatform.CloseAll();
    EXPECT_EQ(real.exitCode, c.exitCode) << real.console;
    EXPECT_EQ(StopLine(real.output), kMark + c.line) << real.output;
  }
}

// USERS.BBS is opened read-only: a file only readable still gives the whole preview.
TEST_F(DryRunTest, ReadsUsersWithoutOpeningThemForWriting) {
  WriteBoard();
  const auto before = Files();
  const RunResult result = RunZokVia(
      std::string("env LD_PRELOAD=") + DENY_OPEN_SHIM + " ZOK_TEST_DENY_OPEN=USERS.BBS:13:w",
      "--dry-run");
  EXPECT_EQ(result.exitCode, 0) << result.console;
  EXPECT_NE(result.output.find("Paula Payer upgraded from 10 to 60"), std::string::npos);
  ExpectUnchanged(before);
}

// The action lines of a dry run; the real run prints the same with `report`.
std::vector<std::string> ActionLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(kMark + "   ")) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Prefixed(const std::string& output, const std::string& prefix) {
  std::vector<std::string> values;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) values.push_back(line.substr(prefix.size()));
  }
  return values;
}

// On the demo BBS the dry run announces exactly the users, levels and messages that the
// real run then performs: its report lines, its log and the message base agree.
TEST_F(DryRunTest, DemoBoardDoesWhatTheDryRunShowed) {
  std::filesystem::copy(std::string(ZOK_SOURCE_DIR) + "/demo/bbs", dir_,
                        std::filesystem::copy_options::recursive);
  const std::string when = "1996-01-10 09:05:08";
  ASSERT_EQ(std::system(("cd '" + dir_ +
                         "' && TZ=UTC ASAN_OPTIONS=verify_asan_link_order=0 ZOK_TEST_TIME='" +
                         when + "' LD_PRELOAD=" FIXED_CLOCK_SHIM " " MAKEUSERS_BINARY
                         " users.txt USERS.BBS")
                            .c_str()),
            0);
  WriteFile("zok.dat", "96-01-09\r\n");
  const auto before = Files();

  const RunResult dry = RunZok("--dry-run", when);
  ASSERT_EQ(dry.exitCode, 0) << dry.console;
  ExpectUnchanged(before);
  const std::vector<std::string> actions = ActionLines(dry.output);
  ASSERT_GE(actions.size(), 8u) << dry.output;

  const RunResult real = RunZok("", when);
  ASSERT_EQ(real.exitCode, 0) << real.console;
  EXPECT_EQ(ActionLines(real.output), actions);
  // The log carries each action with "level" before each number, two blanks in front.
  const std::string log = ReadFile("RA.LOG");
  for (std::string action : actions) {
    action = action.substr(kMark.size() + 3);
    for (const char* word : {" from ", " to "}) {
      const std::size_t at = action.find(word);
      if (at != std::string::npos && action.find(" [New user]") == std::string::npos) {
        action.insert(at + std::string(word).size(), "level ");
      }
    }
    EXPECT_NE(log.find("  " + action + "\r\n"), std::string::npos) << action;
  }
  const std::vector<StoredMessage> messages = ReadMessages("H005" + dir_ + "/");
  const std::vector<std::string> to = Prefixed(dry.output, "      To: ");
  const std::vector<std::string> subjects = Prefixed(dry.output, "      Subject: ");
  ASSERT_EQ(messages.size(), to.size());
  ASSERT_EQ(subjects.size(), to.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].to, to[i]);
    EXPECT_EQ(messages[i].subject, subjects[i]);
  }
}

}  // namespace
}  // namespace zok::testing
