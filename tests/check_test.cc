// Whole-program tests of --check: one line per finding on standard output, marked as a
// problem or a note, exit 1 when a problem was found and 0 otherwise, and never a changed
// or new file.

#include <functional>
#include <vector>

#include "bbs_fixture.h"
#include "msgbase/hudson/hudson_test_support.h"
#include "msgbase/jam/jam_test_support.h"

namespace zok::testing {
namespace {

namespace ht = hudson_testing;

// The problem and note lines of a check's output, then its last line.
std::string Marked(const std::string& output) {
  std::string marked;
  for (std::size_t start = 0, end; start < output.size(); start = end + 1) {
    end = output.find('\n', start);
    const std::string line = output.substr(start, end - start + 1);
    if (line.rfind("problem: ", 0) == 0 || line.rfind("note: ", 0) == 0 ||
        line.rfind("Checked: ", 0) == 0) {
      marked += line;
    }
  }
  return marked;
}

class CheckTest : public BbsFixture {
 protected:
  // Runs the check and makes sure it left every file as it was.
  RunResult Check(const std::string& args = "--check") {
    const auto before = Files();
    const RunResult result = RunZok(args);
    EXPECT_TRUE(Files() == before) << "the check changed a file";
    return result;
  }
  // A Hudson base on board 7 holding messages of these numbers, one text record each,
  // and `info` as MSGINFO.BBS.
  void WriteHudsonBase(const std::vector<unsigned>& numbers, const std::string& info) const {
    std::string headers, index, toIndex, text;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      ht::Header h;
      h.number = numbers[i];
      h.startRec = static_cast<unsigned>(i);
      h.numRecs = 1;
      h.board = 7;
      h.to = ht::Field(36, "\x0BPeer Reader");
      headers += ht::HeaderBytes(h);
      index += ht::IndexEntry(numbers[i], 7);
      toIndex += h.to;
      text += ht::TextBlock("Hello\r");
    }
    WriteFile("MSGINFO.BBS", info);
    WriteFile("MSGHDR.BBS", headers);
    WriteFile("MSGIDX.BBS", index);
    WriteFile("MSGTOIDX.BBS", toIndex);
    WriteFile("MSGTXT.BBS", text);
  }
  // A board whose Hudson base was made by an earlier run and holds no message yet.
  void WriteNewHudsonBase() const { WriteHudsonBase({}, ht::Info(1, 0, 0)); }
};

TEST_F(CheckTest, SoundBoardHasNothingToReport) {
  WriteFile("zok.cfg",
            "rapath .\\\r\nralog RA.LOG\r\nstatscrn STATS\r\nexclude 100\r\nmsgboard 7\r\n"
            "callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 50 20\r\ncalls 20 90 30\r\n"
            "sublist subs.txt\r\nsubsubject Paid\r\nsubtext calls.txt\r\n");
  WriteFile("calls.txt", "Dear $firstname, level $tolevel costs $5.\r\n");
  WriteFile("subs.txt", "Joe Caller /S60 /M3\r\n");
  WriteUsers({{.name = "Joe Caller"}});
  WriteNewHudsonBase();
  const RunResult result = Check();
  EXPECT_EQ(result.exitCode, 0) << result.console;
  EXPECT_EQ(result.output,
            "subs.txt line 1: read as JOE CALLER, level 60, 3 months\n"
            "Checked: nothing found.\n");
  EXPECT_EQ(result.errors, "");
  EXPECT_FALSE(Exists("RA.LOG"));
}

// The exit code gates a cron line: only problems fail it, notes never do.
TEST_F(CheckTest, OnlyProblemsFailTheCheck) {
  const std::string board =
      "rapath .\\\r\nralog RA.LOG\r\nstatscrn STATS\r\nexclude 100\r\nmsgboard 7\r\n"
      "calls 10 50 20\r\ncallstext calls.txt\r\nsubsubject Paid\r\nsubtext calls.txt\r\n";
  const struct {
    const char* name;
    std::string config;  // after the board's lines, from line 10
    std::string list;    // subs.txt
    int exitCode;
    std::string marked;  // the problem and note lines, then the last line
  } cases[] = {
      {"sound", "callssubject Calls\r\nsublist subs.txt\r\n", "Joe Caller /S60\r\n", 0,
       "Checked: nothing found.\n"},
      // A subscriber who has not called yet, and a subject written by a Linux editor.
      {"notes only", "callssubject Gr\xC3\xBC\xC3\x9F\x65\r\nsublist subs.txt\r\n",
       "Joe Caller /S60\r\nNew Payer /S60\r\n", 0,
       "note: zok.cfg line 10: callssubject: UTF-8 text; messages carry it in code page 437\n"
       "note: subs.txt line 2: no user NEW PAYER in USERS.BBS\n"
       "Checked: no problems, 2 notes.\n"},
      // A typo in the list's path: the entries are never applied.
      {"a problem", "callssubject Calls\r\nsublist lists\\subs.txt\r\n", "", 1,
       "problem: zok.cfg line 11: sublist lists\\subs.txt: its directory lists\\ is missing\n"
       "Checked: 1 problem, no notes.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreFiles({});
    WriteFile("zok.cfg", board + c.config);
    WriteFile("calls.txt", "Dear $firstname, welcome to level $tolevel.\r\n");
    if (!c.list.empty()) WriteFile("subs.txt", c.list);
    WriteUsers({{.name = "Joe Caller"}});
    WriteNewHudsonBase();
    const RunResult result = Check();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.console;
    EXPECT_EQ(Marked(result.output), c.marked) << result.output;
    EXPECT_EQ(result.errors, "");
  }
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
  EXPECT_EQ(
      result.output,
      "problem: zok.cfg line 11: unknown keyword \"bogus\"; line ignored\n"
      "problem: zok.cfg line 16: keyword \"calls\" is followed by a tab; only a blank separates a "
      "keyword from its value; line ignored\n"
      "problem: zok.cfg line 17: exclude \"1OO\" does not parse; line not used\n"
      "problem: zok.cfg line 9: calls rule \"10 80 30\" can never fire: an earlier rule always "
      "moves users at level 10 on first\n"
      "problem: zok.cfg line 10: messages rules without all of msgssubject and msgstext: levels "
      "change and the messages go out without a subject or text\n"
      "problem: zok.cfg line 15: ratio rules without all of rdownsubj, rdowntext, rupsubj and "
      "ruptext: levels change and the messages go out without a subject or text\n"
      "problem: zok.cfg line 15: ratio rule \"20 0 10\" never acts: a ratio 1:0 has nothing to "
      "compare\n"
      "problem: zok.cfg line 8: calls rule \"10 50 20\" is part of a loop: level 20 leads back to "
      "10, so a user can change level and get a message on every run\n"
      "problem: zok.cfg line 10: messages rule \"20 5 10\" is part of a loop: level 10 leads back "
      "to 20, so a user can change level and get a message on every run\n"
      "problem: zok.cfg line 17: exclude 0: the statistics screen counts nobody\n"
      "problem: zok.cfg line 13: hellotext missing.txt: missing\n"
      "problem: calls.txt line 1: $nme is not a macro; it stays in the message as written\n"
      "problem: calls.txt line 2: $Name is not a macro; it stays in the message as written\n"
      "problem: zok.cfg line 19: ruptext .: not a regular file\n"
      "problem: zok.cfg line 1: .\\USERS.BBS: 2042 bytes are not a whole number of 1016-byte "
      "records (10 bytes over)\n"
      "problem: zok.cfg line 1: message base board 7 in .\\: the base files are incomplete or "
      "inconsistent (code 5000)\n"
      "subs.txt line 1: read as JOE CALLER, level 60, 12 months\n"
      "problem: subs.txt line 2: no /S level, and zok.cfg has no subsec line; \"Nobody Here /M2\" "
      "not applied, kept in the list\n"
      "problem: subs.txt line 3: level 70000 is out of range 0-65535; \"Bad Level /S70000\" not "
      "applied, kept in the list\n"
      "problem: zok.cfg line 2: ralog logs\\RA.LOG: cannot be created: its directory logs\\ is "
      "missing\n"
      "Checked: 19 problems, no notes.\n");
}

// The base is read whole, every board of it, as the files lie: what a killed writer and
// another writer after it leave makes the next run repair or refuse the base, so it is a
// problem. Nodes may be writing while the check reads, which the last line says once.
TEST_F(CheckTest, TheMessageBaseIsReadWhole) {
  const std::string hudsonAt = "zok.cfg line 1: message base board 7 in .\\: ";
  const std::string jamAt = "zok.cfg line 3: message base .\\jam\\notes: ";
  const std::string passing =
      "; a node writing to the base at this very moment can cause such a finding, which then "
      "passes: check again to be sure\n";
  // Three messages of another writer in jam/notes.
  const auto jamOfThree = [this] {
    for (const char* to : {"Ann", "Bob", "Cid"}) {
      jam_testing::ForeignPost(PathOf("jam/notes"), to, "Hello", "Hello\r");
    }
  };
  const struct {
    const char* name;
    Base base;
    std::function<void()> write;
    int exitCode;
    std::string marked;
  } cases[] = {
      {"a sound Hudson base", Base::kHudson,
       [this] {
         WriteHudsonBase({1, 2}, ht::Info(1, 2, 2, {{7, 2}}));
       },
       0, "Checked: nothing found.\n"},
      // Another writer took the number of a message whose info record never came.
      {"two live Hudson messages of one number", Base::kHudson,
       [this] {
         WriteHudsonBase({1, 1}, ht::Info(1, 1, 2, {{7, 2}}));
       },
       1,
       "problem: " + hudsonAt + "two live messages have one number (record 1 number 1)" + passing +
           "Checked: 1 problem, no notes.\n"},
      // A writer stopped after its records, before their info record.
      {"MSGINFO.BBS behind the records", Base::kHudson,
       [this] {
         WriteHudsonBase({1, 2}, ht::Info(1, 1, 1, {{7, 1}}));
       },
       1,
       "problem: " + hudsonAt +
           "the base's counters count fewer messages than it holds (highest 1, messages up to "
           "2, and 2 more)" +
           passing + "Checked: 1 problem, no notes.\n"},
      {"a sound JAM base", Base::kJam, jamOfThree, 0, "Checked: nothing found.\n"},
      // A power cut left the middle index record as zeros.
      {"a JAM index record zero-filled in the middle", Base::kJam,
       [&] {
         jamOfThree();
         std::string jdx = ReadFile("jam/notes.JDX");
         jdx.replace(8, 8, 8, '\0');
         WriteFile("jam/notes.JDX", jdx);
       },
       1,
       "problem: " + jamAt + "a message header has no index record (header at 1144 number 2)\n" +
           "problem: " + jamAt +
           "an index record leads to no message header (index 1 (number 2) points at .JHR "
           "offset 0)\n" +
           "problem: " + jamAt +
           "the base's counters count more messages than it holds (active 3, modified 3, 2 "
           "messages)" +
           passing + "Checked: 3 problems, no notes.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreFiles({});
    WriteFile("zok.cfg", "rapath .\\\r\n" + UseBase(c.base));
    WriteUsers({{.name = "Joe Caller", .messages = 3}});
    c.write();
    const RunResult result = Check();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.console;
    EXPECT_EQ(Marked(result.output), c.marked) << result.output;
    EXPECT_EQ(result.errors, "");
  }
}

// A JAM base larger than the check holds in memory is named, not read. The file is
// sparse, so it takes no disk space, and is made only after the board's files are taken
// down: reading 300 MB twice to compare them would cost more than the check itself.
TEST_F(CheckTest, AJamBaseTooLargeToReadWholeIsANote) {
  WriteFile("zok.cfg", "rapath .\\\r\n" + UseBase(Base::kJam));
  WriteUsers({{.name = "Joe Caller"}});
  jam_testing::ForeignPost(PathOf("jam/notes"), "Ann", "Hello", "Hello\r");
  const auto before = Files();
  const std::string text = PathOf("jam/notes.JDT");
  const std::uintmax_t size = std::filesystem::file_size(text);
  std::filesystem::resize_file(text, std::uintmax_t{300} << 20);
  const RunResult result = RunZok("--check");
  EXPECT_EQ(result.exitCode, 0) << result.console;
  EXPECT_EQ(Marked(result.output),
            "note: zok.cfg line 3: message base .\\jam\\notes: 300 MB, more than the check "
            "reads whole; its records are not checked\nChecked: no problems, 1 note.\n");
  EXPECT_EQ(std::filesystem::file_size(text), std::uintmax_t{300} << 20);
  std::filesystem::resize_file(text, size);
  EXPECT_TRUE(Files() == before);
}

// A Hudson base is made by a run's first message. Where callers have posted, the board
// keeps its messages somewhere: one made in rapath would take every message where no
// node reads it.
TEST_F(CheckTest, AMissingHudsonBaseWhereUsersPostedIsAProblem) {
  const struct {
    const char* name;
    std::vector<TestUser> users;
    int exitCode;
    std::string marked;
  } cases[] = {
      {"callers have posted",
       {{.name = "Joe Caller", .messages = 4},
        {.name = "Ann Other", .messages = 1},
        {.name = "Gone Caller", .messages = 9, .deleted = true},
        {.name = "New Caller"}},
       1,
       "problem: zok.cfg line 1: message base board 7 in .\\: missing, but 2 users of USERS.BBS "
       "have posted messages, so the board's message base is elsewhere; a run would create a "
       "new, empty one in .\\ that no node reads. Set rapath to the directory that holds "
       "MSGINFO.BBS (or, for a JAM base, msgtype J and msgpath). On a new board, where nobody "
       "has posted yet, the first run creates it\n"
       "Checked: 1 problem, no notes.\n"},
      {"a new board",
       {{.name = "Joe Caller"}, {.name = "Gone Caller", .messages = 9, .deleted = true}},
       0,
       "note: zok.cfg line 1: message base board 7 in .\\: not there yet; the first message of "
       "a run creates it\n"
       "Checked: no problems, 1 note.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreFiles({});
    WriteFile("zok.cfg", "rapath .\\\r\n" + UseBase(Base::kHudson));
    WriteUsers(c.users);
    const RunResult result = Check();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.console;
    EXPECT_EQ(Marked(result.output), c.marked) << result.output;
    EXPECT_FALSE(Exists("MSGINFO.BBS"));
  }
}

// msgpath names a JAM base by its path and name; a directory there is the mistake to
// name, not a file that is not found.
TEST_F(CheckTest, AJamMsgpathNamingADirectoryIsNamedSo) {
  for (const char* msgpath : {".\\jam\\", ".\\jam"}) {
    SCOPED_TRACE(msgpath);
    RestoreFiles({});
    std::filesystem::create_directories(PathOf("jam"));
    WriteFile("zok.cfg", std::string("rapath .\\\r\nmsgtype J\r\nmsgpath ") + msgpath + "\r\n");
    WriteUsers({{.name = "Joe Caller"}});
    const RunResult result = Check();
    EXPECT_EQ(result.exitCode, 1) << result.console;
    EXPECT_EQ(Marked(result.output),
              "problem: zok.cfg line 3: message base " + std::string(msgpath) +
                  ": names a directory; msgpath is the base's path and name without an "
                  "extension, as .\\jam\\notes for notes.JHR, notes.JDT and notes.JDX\n"
                  "Checked: 1 problem, no notes.\n");
  }
}

TEST_F(CheckTest, MissingConfigurationIsTheOneFinding) {
  const RunResult result = Check();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output,
            "problem: zok.cfg: missing (" + dir_ + "/zok.cfg)\nChecked: 1 problem, no notes.\n");
}

}  // namespace
}  // namespace zok::testing
