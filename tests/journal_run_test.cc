// Whole-program tests of the notification journal: a run stopped at each point between
// its journal entry, the user record and the message, then a clean run, must leave the
// board exactly as one uninterrupted run does: the message base (MSGID serials aside,
// which a later run draws afresh), USERS.BBS and zok.dat byte for byte, no zok.jnl, and
// a log that shows what the second run did.
//
// The stops come through the platform seam inside this process: a write of USERS.BBS
// or of the message text that fails as on a full disk, a base lock another holder
// keeps, a done mark that never reaches the journal (as when the run is killed right
// after storing the message) and a zok.dat that cannot be replaced.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "bbs_fixture.h"
#include "message_reader.h"
#include "msgbase/base_check.h"
#include "msgbase/hudson/hudson_format.h"
#include "msgbase/jam/jam_format.h"
#include "notify/journal_format.h"

namespace zok::testing {
namespace {

enum class Stop {
  kRecordWrite,
  kBaseLocked,
  kBaseDiskFull,
  kDoneMarkLost,
  kLastRunFile,
  kJournalRemove,
};

// Answers a failure at one point of a run, counted from the run's start.
class StoppingPlatform : public RunPlatform {
 public:
  StoppingPlatform(Stop stop, int nth, Base base) : stop_(stop), nth_(nth) {
    textFile_ = base == Base::kHudson ? "MSGTXT.BBS" : "NOTES.JDT";
    lockFile_ = base == Base::kHudson ? "MSGINFO.BBS" : "NOTES.JHR";
  }

  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override {
    const ErrorCode code = RunPlatform::Open(path, mode, fd);
    if (code == kOk) names_[*fd] = Upper(path);
    return code;
  }
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override {
    const std::string& name = names_[fd];
    if (stop_ == Stop::kRecordWrite && name == "USERS.BBS" && ++counted_ == nth_) {
      return kDiskFull;
    }
    if (stop_ == Stop::kBaseDiskFull && name == textFile_ && messages_ >= nth_) {
      return kDiskFull;
    }
    // A done mark rides on the next entry's write, one byte ahead of it.
    if (stop_ == Stop::kDoneMarkLost && name == "ZOK.JNL" &&
        static_cast<const char*>(buffer)[0] == kStateDone && ++counted_ == nth_) {
      return kWriteFault;
    }
    return RunPlatform::WriteAt(fd, offset, buffer, count);
  }
  ErrorCode LockRange(int fd, std::int64_t start, std::int64_t length) override {
    // Every message takes the base lock once: the count tells which message it is.
    if (names_[fd] == lockFile_ && ++messages_ >= nth_ && stop_ == Stop::kBaseLocked) {
      return kLockViolation;
    }
    return RunPlatform::LockRange(fd, start, length);
  }
  // zok.dat's new file is refused its place at the end of the run: the check before
  // the pass, which only makes and removes a probe file, has passed.
  ErrorCode Rename(std::string_view from, std::string_view to) override {
    if (stop_ == Stop::kLastRunFile && Upper(to) == "ZOK.DAT") return kAccessDenied;
    return RunPlatform::Rename(from, to);
  }
  // The run is stopped once zok.dat and the list are written, before its journal goes.
  ErrorCode Remove(std::string_view path) override {
    if (stop_ == Stop::kJournalRemove && Upper(path) == "ZOK.JNL" &&
        std::filesystem::exists(std::string(path))) {
      return kAccessDenied;
    }
    return RunPlatform::Remove(path);
  }

 private:
  static std::string Upper(std::string_view path) {
    std::string name(path.substr(path.find_last_of("\\/") + 1));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }

  Stop stop_;
  int nth_;
  int counted_ = 0;
  std::string textFile_;
  std::string lockFile_;
  std::map<int, std::string> names_;
  int messages_ = 0;  // base locks taken, one per message
};

class JournalRunTest : public BbsFixture {
 protected:
  // Two new users (greeted) and three raised by the calls rule; the messages go out in
  // this order: greeting 0, calls 0, calls 1, greeting 2, calls 3.
  void WriteBoard(Base base) {
    const std::string area = UseBase(base);
    WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\nreport\r\n" + area +
                             "hellosubject Welcome\r\nhellotext hello.txt\r\n"
                             "callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 200 20\r\n");
    WriteFile("hello.txt", "Welcome, $firstname.\r\n");
    WriteFile("calls.txt", "Dear $firstname, level $tolevel after $calls calls.\r\n");
    WriteFile("zok.dat", "94-03-01\r\n");
    WriteUsers({{.name = "Caller Zero", .calls = 250, .firstDate = "03-05-94"},
                {.name = "Caller One", .calls = 250},
                {.name = "Quiet Two", .calls = 5, .firstDate = "03-04-94"},
                {.name = "Caller Three", .calls = 250}});
  }

  // The files with every MSGID serial blanked out.
  static std::map<std::string, std::string> Masked(std::map<std::string, std::string> files) {
    static const std::regex serial("(MSGID: 2:250/10 )[0-9A-F]{8}");
    for (auto& [name, bytes] : files) bytes = std::regex_replace(bytes, serial, "$1########");
    return files;
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find("\r\n", at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 2;
    }
    return lines;
  }
};

struct StopCase {
  const char* what;
  Stop stop;
  int nth;
  int exitCode;
  int stored;      // messages the stopped run stored
  bool recovered;  // the next one is delivered by the clean run's recovery
};

const StopCase kStopCases[] = {
    {"first record write", Stop::kRecordWrite, 1, 101, 1, true},
    {"second record write", Stop::kRecordWrite, 2, 101, 2, true},
    {"base locked at the third message", Stop::kBaseLocked, 3, 1, 2, true},
    {"disk full at the greeting of a stopped run", Stop::kBaseDiskFull, 4, 1, 3, true},
    {"disk full at the last message", Stop::kBaseDiskFull, 5, 1, 4, true},
    {"killed before marking the fourth message done", Stop::kDoneMarkLost, 4, 29, 4, false},
    {"zok.dat not written", Stop::kLastRunFile, 1, 5, 5, false},
};

class JournalStopTest : public JournalRunTest,
                        public ::testing::WithParamInterface<std::tuple<Base, StopCase>> {};

TEST_P(JournalStopTest, NextRunEndsAsOneUninterruptedRun) {
  const auto& [base, c] = GetParam();
  WriteBoard(base);
  const std::map<std::string, std::string> start = Files();
  RunPlatform plain;
  ASSERT_EQ(RunZokHere(plain).exitCode, 0) << plain.console;
  std::map<std::string, std::string> reference = Files();
  const std::vector<std::string> referenceLog = Lines(reference["RA.LOG"]);
  reference.erase("RA.LOG");

  RestoreFiles(start);
  StoppingPlatform stopping(c.stop, c.nth, base);
  const RunResult stopped = RunZokHere(stopping);
  ASSERT_EQ(stopped.exitCode, c.exitCode) << stopped.console;
  ASSERT_TRUE(Exists("zok.jnl"));
  EXPECT_EQ(ReadMessages(base == Base::kHudson ? "H007" + dir_ + "/" : "J" + dir_ + "/jam/notes")
                .size(),
            static_cast<std::size_t>(c.stored));
  const std::string stoppedLog = ReadFile("RA.LOG");

  RunPlatform clean;
  const RunResult next = RunZokHere(clean);
  ASSERT_EQ(next.exitCode, 0) << next.console;
  std::map<std::string, std::string> after = Files();
  const std::string log = after["RA.LOG"];
  after.erase("RA.LOG");
  EXPECT_FALSE(Exists("zok.jnl"));
  EXPECT_EQ(Masked(after), Masked(reference));

  // The clean run's log: the reference run's lines, less the actions the stopped run
  // took, with a line for the message it delivered for the stopped run.
  ASSERT_EQ(log.substr(0, stoppedLog.size()), stoppedLog);
  std::vector<std::string> expected;
  int action = 0;
  std::string delivered;
  // The line that opened the new log belongs to the first run only.
  const auto firstBlank = std::find(referenceLog.begin(), referenceLog.end(), std::string());
  for (const std::string& line : std::vector<std::string>(firstBlank, referenceLog.end())) {
    const bool isAction = line.find(" upgraded from level ") != std::string::npos ||
                          line.find(" sent Hello message") != std::string::npos;
    if (!isAction) {
      expected.push_back(line);
      continue;
    }
    if (action == c.stored && c.recovered) {
      const std::size_t name = line.find("    ") + 4;
      const bool hello = line.find(" sent Hello") != std::string::npos;
      const std::string who = line.substr(name, line.find(hello ? " sent" : " upgraded") - name);
      delivered = line.substr(0, name - 2) + "Delivered to " + who +
                  " a message of an earlier run [" + (hello ? "New user" : "Calls") + "]";
    } else if (action >= c.stored) {
      expected.push_back(line);
    }
    ++action;
  }
  if (!delivered.empty()) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (expected[i].ends_with("Processing users")) {
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(i), delivered);
        break;
      }
    }
  }
  EXPECT_EQ(Lines(log.substr(stoppedLog.size())), expected) << log;
  if (!delivered.empty()) {
    EXPECT_NE(next.console.find("\xE2\x96\xA0 " + delivered.substr(delivered.find("Delivered"))),
              std::string::npos)
        << next.console;
  }
  // The summary line counts the message delivered for the stopped run apart.
  EXPECT_TRUE(next.errors.ends_with(std::string(c.recovered ? ", 1 message" : ", 0 messages") +
                                    " of an earlier run delivered\n"))
      << next.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Stops, JournalStopTest,
    ::testing::Combine(::testing::Values(Base::kHudson, Base::kJam),
                       ::testing::ValuesIn(kStopCases)),
    [](const auto& stop) {
      std::string name = std::string(std::get<0>(stop.param) == Base::kHudson ? "Hudson_" : "Jam_") +
                         std::get<1>(stop.param).what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST_F(JournalRunTest, ADamagedJournalNeverStopsTheRun) {
  JournalEntry entry;
  entry.name = "Nobody";
  entry.message.lines = {"\x01MSGID: 2:250/10 00000001"};
  const std::string whole = EncodeJournalEntry(entry);
  const struct {
    const char* what;
    std::string journal;
    bool reported;
    std::string dryLine;    // what a dry run says of it, changing nothing
    std::string checkLine;  // what --check says of it
  } cases[] = {
      {"garbage", "this is no journal\r\n", true,
       "\xE2\x96\xA0 Notification journal zok.jnl damaged at byte 0; a run keeps it as "
       "zok.jnl.bad\n",
       "note: zok.jnl: damaged at byte 0; the next run keeps it aside as zok.jnl.bad and uses "
       "the whole entries before\n"},
      {"torn tail", whole.substr(0, whole.size() / 2), false,
       "zok.jnl: an entry cut short at byte 0 is dropped by a run\n",
       "note: zok.jnl: an entry cut short at byte 0, which the next run drops\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreFiles({});
    WriteBoard(Base::kHudson);
    const std::map<std::string, std::string> start = Files();
    RunPlatform plain;
    ASSERT_EQ(RunZokHere(plain).exitCode, 0);
    std::map<std::string, std::string> reference = Files();
    RestoreFiles(start);
    WriteFile("zok.jnl", c.journal);
    const std::map<std::string, std::string> withJournal = Files();
    RunPlatform dryPlatform;
    const RunResult dry = RunZokHere(dryPlatform, {"--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << dry.console;
    EXPECT_NE(dry.console.find(c.dryLine), std::string::npos) << dry.console;
    EXPECT_EQ(Files(), withJournal);
    RunPlatform checkPlatform;
    const RunResult check = RunZokHere(checkPlatform, {"--check"});
    EXPECT_EQ(check.exitCode, 0) << check.console;
    EXPECT_NE(check.output.find(c.checkLine), std::string::npos) << check.output;
    EXPECT_EQ(Files(), withJournal);

    RunPlatform platform;
    const RunResult result = RunZokHere(platform);
    ASSERT_EQ(result.exitCode, 0) << result.console;
    const std::string line = "Notification journal zok.jnl damaged at byte 0; kept as zok.jnl.bad";
    EXPECT_EQ(result.console.find("\xE2\x96\xA0 " + line + "\n") != std::string::npos, c.reported)
        << result.console;
    EXPECT_EQ(ReadFile("RA.LOG").find(line + "\r\n") != std::string::npos, c.reported);
    std::map<std::string, std::string> after = Files();
    if (c.reported) {
      EXPECT_EQ(after["zok.jnl.bad"], c.journal);
      after.erase("zok.jnl.bad");
    }
    // Besides the log's added line, the board is that of a run without a journal.
    reference.erase("RA.LOG");
    after.erase("RA.LOG");
    EXPECT_EQ(Masked(after), Masked(reference));
  }
}

// A run finds a template too long for the base before anybody changes; a journal of an
// older run can still hold such a message, and the next run drops it.
TEST_F(JournalRunTest, AMessageTooLongForTheBaseIsDroppedByTheNextRun) {
  WriteBoard(Base::kHudson);
  WriteFile("hello.txt", "");
  const std::string longName = "Caller With A Name Of Thirty Five C";
  ASSERT_EQ(longName.size(), 35u);
  // The stopped run raised the long name and could not store its message: seven names
  // a line, 70 lines, more than the 64 blocks of a Hudson text.
  const std::vector<TestUser> users = {{.name = "Al", .calls = 250},
                                       {.name = longName, .security = 20, .calls = 250},
                                       {.name = "Bo", .calls = 250}};
  WriteUsers(users);
  JournalEntry entry{.record = 1,
                     .kind = NotificationKind::kCalls,
                     .fromLevel = 10,
                     .toLevel = 20,
                     .runDate = "94-03-07",
                     .name = longName,
                     .areaId = {},
                     .fields = {{.offset = users_bbs::kSecurity,
                                 .before = std::string("\x0A\x00", 2),
                                 .after = std::string("\x14\x00", 2)}},
                     .message = {.from = "Sysop",
                                 .to = longName,
                                 .subject = "Calls",
                                 .date = "03-07-94",
                                 .time = "09:05:08",
                                 .lines = {"\x01PID: ZOK 1.10", "\x01MSGID: 2:250/10 461E81AF"}},
                     .done = false};
  for (int i = 0; i < 70; ++i) entry.message.lines.push_back(std::string(245, 'x'));
  WriteFile("zok.jnl", EncodeJournalEntry(entry));

  RunPlatform second;
  const RunResult next = RunZokHere(second);
  ASSERT_EQ(next.exitCode, 0) << next.console;
  const std::string line = "Dropped a message of an earlier run to " + longName +
                           " [Calls]: too long for the message base";
  EXPECT_NE(next.console.find("\xE2\x96\xA0 " + line + "\n"), std::string::npos) << next.console;
  EXPECT_NE(ReadFile("RA.LOG").find("  " + line + "\r\n"), std::string::npos);
  std::string expectedUsers;
  for (TestUser user : users) {
    user.security = 20;
    const UserRecord record = MakeRecord(user);
    expectedUsers += std::string(record.bytes.begin(), record.bytes.end());
  }
  EXPECT_EQ(ReadFile("USERS.BBS"), expectedUsers);
  EXPECT_EQ(ReadFile("zok.dat"), "94-03-07\r\n");
  EXPECT_FALSE(Exists("zok.jnl"));
  std::vector<std::string> recipients;
  for (const StoredMessage& m : ReadMessages("H007" + dir_ + "/")) recipients.push_back(m.to);
  EXPECT_EQ(recipients, (std::vector<std::string>{"Al", "Bo"}));
}

// ---- What a board does between a stopped run and the next one ----

// The log aside, the board with every MSGID serial blanked out.
std::map<std::string, std::string> WithoutLog(std::map<std::string, std::string> files) {
  files.erase("RA.LOG");
  return files;
}

// The lines of `text` that hold `part`, each with its line end.
std::string LinesWith(const std::string& text, const std::string& part) {
  std::istringstream lines(text);
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(part) != std::string::npos) found += line + "\n";
  }
  return found;
}

// What follows the summary line's opening words, which differ for a dry run.
std::string SummaryFigures(const std::string& errors) {
  const std::size_t at = errors.rfind("ZOK summary");
  return at == std::string::npos ? std::string() : errors.substr(errors.find(": ", at));
}

// Names of the recipients of the messages in an area, in number order.
std::vector<std::string> Recipients(const std::string& areaId) {
  std::vector<std::string> names;
  for (const StoredMessage& m : ReadMessages(areaId)) names.push_back(m.to);
  return names;
}

class BetweenRunsTest : public JournalRunTest {
 protected:
  std::string Hudson(int board = 7) const {
    return std::string(board < 10 ? "H00" : "H0") + std::to_string(board) + dir_ + "/";
  }
  // Replaces record `number` of USERS.BBS by `record`.
  void PutUser(std::size_t number, const UserRecord& record) const {
    std::string bytes = ReadFile("USERS.BBS");
    bytes.replace(number * users_bbs::kRecordSize, users_bbs::kRecordSize,
                  reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    WriteFile("USERS.BBS", bytes);
  }
};

// The sysop puts back a backup holding zok.jnl from a run that stopped on 2 March; runs
// have finished since (zok.dat says 5 March), and the member paid again. The old journal
// must neither swallow the new line as "applied by an earlier run" nor write its old
// change: it is kept aside, and the run goes on as without it.
TEST_F(BetweenRunsTest, AJournalFromBeforeTheLastRunIsKeptAsideUnused) {
  WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\nreport\r\n" +
                           UseBase(Base::kHudson) +
                           "sublist subs.txt\r\nsubsubject Paid\r\nsubtext sub.txt\r\n");
  WriteFile("sub.txt", "Level $tolevel for three more months.\r\n");
  WriteFile("subs.txt", "Paying Member /S50 /M3\r\n");
  WriteFile("zok.dat", "94-03-05\r\n");
  WriteUsers({{.name = "Paying Member", .security = 10}});
  const std::map<std::string, std::string> start = Files();
  RunPlatform plain;
  ASSERT_EQ(RunZokHere(plain).exitCode, 0) << plain.console;
  const std::map<std::string, std::string> reference = Masked(WithoutLog(Files()));

  RestoreFiles(start);
  const JournalEntry old{.record = 0,
                         .kind = NotificationKind::kSubscription,
                         .fromLevel = 10,
                         .toLevel = 50,
                         .runDate = "94-03-02",
                         .name = "Paying Member",
                         .areaId = {},
                         .fields = {{.offset = users_bbs::kSecurity,
                                     .before = std::string("\x0A\x00", 2),
                                     .after = std::string("\x32\x00", 2)}},
                         .message = {.from = "Sysop",
                                     .to = "Paying Member",
                                     .subject = "Paid",
                                     .date = "03-02-94",
                                     .time = "09:05:08",
                                     .lines = {"\x01MSGID: 2:250/10 00000001"}},
                         .done = true};
  const std::string journal = EncodeJournalEntry(old);
  WriteFile("zok.jnl", journal);
  const std::string line =
      "Notification journal zok.jnl is from a run on 94-03-02, before the last run on 94-03-05; "
      "nothing of it is applied; ";

  RunPlatform checkPlatform;
  const RunResult check = RunZokHere(checkPlatform, {"--check"});
  EXPECT_NE(check.output.find("note: zok.jnl: from a run on 94-03-02, before the last run on "
                              "94-03-05: a copy put back from a backup"),
            std::string::npos)
      << check.output;
  RunPlatform dryPlatform;
  const RunResult dry = RunZokHere(dryPlatform, {"--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.console;
  EXPECT_NE(dry.output.find(line + "a run keeps it as zok.jnl.bad\n"), std::string::npos)
      << dry.output;
  EXPECT_NE(dry.output.find("Paying Member upgraded from 10 to 50 [Subscription]"),
            std::string::npos);

  RunPlatform clean;
  const RunResult next = RunZokHere(clean);
  ASSERT_EQ(next.exitCode, 0) << next.console;
  EXPECT_NE(next.output.find(line + "kept as zok.jnl.bad\n"), std::string::npos) << next.output;
  EXPECT_NE(ReadFile("RA.LOG").find(line + "kept as zok.jnl.bad\r\n"), std::string::npos);
  std::map<std::string, std::string> after = Files();
  EXPECT_EQ(after["zok.jnl.bad"], journal);
  after.erase("zok.jnl.bad");
  EXPECT_EQ(Masked(WithoutLog(after)), reference);
}

TEST_F(BetweenRunsTest, ARenewalThatKeepsTheLevelIsMadeWhole) {
  WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\n" +
                           UseBase(Base::kHudson) +
                           "sublist subs.txt\r\nsubsubject Renewed\r\nsubtext sub.txt\r\n");
  WriteFile("sub.txt", "Level $tolevel for three more months.\r\n");
  WriteFile("subs.txt", "Paying Member /S50 /M3\r\n");
  WriteFile("zok.dat", "94-03-01\r\n");
  WriteUsers({{.name = "Paying Member", .security = 50}});
  const std::map<std::string, std::string> start = Files();
  RunPlatform plain;
  ASSERT_EQ(RunZokHere(plain).exitCode, 0) << plain.console;
  const std::map<std::string, std::string> reference = Masked(WithoutLog(Files()));
  ASSERT_EQ(ReadUser(0).subDate(), "06-07-94");

  RestoreFiles(start);
  // The record write fails after the journal entry: only the end date was to change.
  StoppingPlatform stopping(Stop::kRecordWrite, 1, Base::kHudson);
  ASSERT_EQ(RunZokHere(stopping).exitCode, 101) << stopping.console;
  // A dry run first: the renewal is delivered, not applied again.
  const std::map<std::string, std::string> stopped = Files();
  RunPlatform dryPlatform;
  const RunResult dry = RunZokHere(dryPlatform, {"--dry-run", "--show-messages"});
  ASSERT_EQ(dry.exitCode, 0) << dry.console;
  EXPECT_EQ(Files(), stopped);
  EXPECT_NE(dry.output.find("Delivered to Paying Member a message of an earlier run "
                            "[Subscription]\n      To: Paying Member\n      Subject: Renewed\n"
                            "      | Level 50 for three more months.\n"
                            "\xE2\x96\xA0 Processing users\n"
                            "      Not repeated: the subscription of Paying Member was applied "
                            "by an earlier run\n"),
            std::string::npos)
      << dry.output;
  EXPECT_EQ(dry.output.find("[Subscription]\n", dry.output.find("Processing users")),
            std::string::npos);
  RunPlatform clean;
  const RunResult next = RunZokHere(clean);
  ASSERT_EQ(next.exitCode, 0) << next.console;
  EXPECT_EQ(Masked(WithoutLog(Files())), reference);
  EXPECT_EQ(SummaryFigures(dry.errors), SummaryFigures(next.errors)) << dry.errors;
}

TEST_F(BetweenRunsTest, AJournalOfARunThatWroteItsMemoryHoldsBackNothingNextNight) {
  WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\n" +
                           UseBase(Base::kHudson) +
                           "sublist subs.txt\r\nsubsubject Paid\r\nsubtext sub.txt\r\n");
  WriteFile("sub.txt", "Level $tolevel.\r\n");
  WriteFile("subs.txt", "Paying Member /S50 /M3\r\n");
  WriteFile("zok.dat", "94-03-01\r\n");
  WriteUsers({{.name = "Paying Member"}});
  const std::map<std::string, std::string> start = Files();
  // Two nights; on the second the sysop lists the same member again, for longer.
  const auto twoNights = [&](RunPlatform& first) {
    const int firstExit = RunZokHere(first).exitCode;
    WriteFile("subs.txt", "Paying Member /S60 /M6\r\n");
    RunPlatform second(ParseRunTime("1994-03-08 09:05:08"));
    const RunResult next = RunZokHere(second);
    EXPECT_EQ(next.exitCode, 0) << next.console;
    return firstExit;
  };
  RunPlatform plain;
  ASSERT_EQ(twoNights(plain), 0);
  const std::map<std::string, std::string> reference = Masked(WithoutLog(Files()));
  ASSERT_EQ(ReadUser(0).security(), 60);

  RestoreFiles(start);
  // The first night is stopped after zok.dat and the list were written, before the
  // journal went.
  StoppingPlatform stopping(Stop::kJournalRemove, 1, Base::kHudson);
  ASSERT_EQ(twoNights(stopping), 5) << stopping.console;
  EXPECT_EQ(Masked(WithoutLog(Files())), reference);
}

TEST_F(BetweenRunsTest, APackedUserFileChangesNothing) {
  // Messages: greeting 1, calls 1, calls 2 (stopped: base locked), greeting 3, calls 4.
  WriteBoard(Base::kHudson);
  const std::vector<TestUser> packed = {
      {.name = "Caller Zero", .calls = 250, .firstDate = "03-05-94"},
      {.name = "Caller One", .calls = 250},
      {.name = "Quiet Two", .calls = 5, .firstDate = "03-04-94"},
      {.name = "Caller Three", .calls = 250}};
  WriteUsers(packed);
  const std::map<std::string, std::string> packedStart = Files();
  RunPlatform plain;
  ASSERT_EQ(RunZokHere(plain).exitCode, 0) << plain.console;
  const std::map<std::string, std::string> reference = Masked(WithoutLog(Files()));

  RestoreFiles(packedStart);
  std::vector<TestUser> unpacked = packed;
  unpacked.insert(unpacked.begin(), {.name = "Long Gone", .deleted = true});
  WriteUsers(unpacked);
  StoppingPlatform stopping(Stop::kBaseLocked, 3, Base::kHudson);
  ASSERT_EQ(RunZokHere(stopping).exitCode, 1) << stopping.console;
  // The BBS's packer drops the deleted record: every user moves up one place.
  WriteFile("USERS.BBS", ReadFile("USERS.BBS").substr(users_bbs::kRecordSize));
  RunPlatform clean;
  const RunResult next = RunZokHere(clean);
  ASSERT_EQ(next.exitCode, 0) << next.console;
  EXPECT_EQ(Masked(WithoutLog(Files())), reference);
  EXPECT_EQ(Recipients(Hudson()),
            (std::vector<std::string>{"Caller Zero", "Caller Zero", "Caller One", "Quiet Two",
                                      "Caller Three"}));
}

TEST_F(BetweenRunsTest, AnEntryWhoseUserIsGoneIsReportedAndNeverGoesToAnother) {
  const struct {
    const char* what;
    TestUser now;  // who record 1 holds when the next run starts
  } cases[] = {
      {"renamed", {.name = "Caller Uno", .security = 20, .calls = 250}},
      {"deleted, the place taken by another user", {.name = "Other Person", .calls = 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreFiles({});
    WriteBoard(Base::kHudson);
    WriteUsers({{.name = "Caller Zero", .calls = 250}, {.name = "Caller One", .calls = 250}});
    // Caller One's record is written; the base refuses the message.
    StoppingPlatform stopping(Stop::kBaseLocked, 2, Base::kHudson);
    ASSERT_EQ(RunZokHere(stopping).exitCode, 1) << stopping.console;
    const UserRecord now = MakeRecord(c.now);
    PutUser(1, now);

    RunPlatform clean;
    const RunResult next = RunZokHere(clean);
    ASSERT_EQ(next.exitCode, 0) << next.console;
    const std::string line =
        "Dropped a message of an earlier run to Caller One [Calls]: no user of that name in "
        "USERS.BBS";
    EXPECT_NE(next.output.find("\xE2\x96\xA0 " + line + "\n"), std::string::npos) << next.console;
    EXPECT_NE(ReadFile("RA.LOG").find("  " + line + "\r\n"), std::string::npos);
    EXPECT_EQ(ReadUser(1).bytes, now.bytes);
    EXPECT_EQ(Recipients(Hudson()), std::vector<std::string>{"Caller Zero"});
    EXPECT_FALSE(Exists("zok.jnl"));
  }
}

TEST_F(BetweenRunsTest, ADryRunShowsWhatTheNextRunDeliversDropsAndDoesNotRepeat) {
  const struct {
    const char* what;
    Stop stop;
    int nth;
  } stops[] = {
      // Caller Three's record keeps its old level: the run makes the write first.
      {"record write lost", Stop::kRecordWrite, 3},
      {"base locked", Stop::kBaseLocked, 5},
  };
  const std::string kMark = "\xE2\x96\xA0";
  for (const Base base : {Base::kHudson, Base::kJam}) {
    for (const auto& c : stops) {
      SCOPED_TRACE(std::string(c.what) + (base == Base::kHudson ? ", Hudson" : ", JAM"));
      RestoreFiles({});
      WriteBoard(base);
      WriteUsers({{.name = "Caller Zero", .calls = 250, .firstDate = "03-05-94"},
                  {.name = "Caller One", .calls = 250},
                  {.name = "Quiet Two", .calls = 5, .firstDate = "03-04-94"},
                  {.name = "Caller Three", .calls = 250},
                  {.name = "Caller Four", .calls = 250}});
      // Stopped at Caller Three's message: both greetings and Caller One's message are
      // stored, Caller Four is not reached. Caller One's done mark is lost as in a power
      // cut, and the sysop has renamed Caller One since.
      StoppingPlatform stopping(c.stop, c.nth, base);
      ASSERT_NE(RunZokHere(stopping).exitCode, 0) << stopping.console;
      JournalContents journal = ParseJournal(ReadFile("zok.jnl"));
      ASSERT_EQ(journal.entries.size(), 5u);
      ASSERT_EQ(journal.entries[2].name, "Caller One");
      journal.entries[2].done = false;
      std::string bytes;
      for (const JournalEntry& entry : journal.entries) bytes += EncodeJournalEntry(entry);
      WriteFile("zok.jnl", bytes);
      PutUser(1, MakeRecord({.name = "Caller Uno", .security = 20, .calls = 250}));
      const std::map<std::string, std::string> before = Files();

      RunPlatform checkPlatform;
      const RunResult check = RunZokHere(checkPlatform, {"--check"});
      EXPECT_NE(check.output.find("note: zok.jnl: left by a run that stopped (or one going on "
                                  "now): 2 of its 5 messages not known to be stored"),
                std::string::npos)
          << check.output;

      RunPlatform dryPlatform;
      const RunResult dry = RunZokHere(dryPlatform, {"--dry-run"});
      dryPlatform.CloseAll();
      ASSERT_EQ(dry.exitCode, 0) << dry.console;
      EXPECT_EQ(Files(), before);
      EXPECT_EQ(dryPlatform.writes, (std::map<std::string, int>{}));
      EXPECT_TRUE(dryPlatform.made.empty());
      EXPECT_TRUE(dryPlatform.renamed.empty());
      EXPECT_EQ(dryPlatform.callCounts[PlatformCall::kLock], 0);
      const std::string recovery =
          kMark +
          " Dropped a message of an earlier run to Caller One [Calls]: no user of that name in "
          "USERS.BBS\n" +
          kMark + " Delivered to Caller Three a message of an earlier run [Calls]\n";
      EXPECT_NE(dry.output.find(recovery + "      To: Caller Three\n      Subject: Calls\n"),
                std::string::npos)
          << dry.output;
      for (const char* name : {"Caller Zero", "Quiet Two"}) {
        EXPECT_NE(dry.output.find("      Not repeated: " + std::string(name) +
                                  " was greeted by an earlier run\n"),
                  std::string::npos)
            << dry.output;
        EXPECT_EQ(dry.output.find(std::string(name) + " sent Hello"), std::string::npos);
      }

      RunPlatform clean;
      const RunResult next = RunZokHere(clean);
      ASSERT_EQ(next.exitCode, 0) << next.console;
      EXPECT_EQ(LinesWith(next.output, "of an earlier run"), recovery);
      EXPECT_NE(SummaryFigures(next.errors), "");
      EXPECT_EQ(SummaryFigures(dry.errors), SummaryFigures(next.errors)) << dry.errors;
      // The actions of the pass: Caller Four's alone.
      EXPECT_EQ(LinesWith(dry.output, kMark + "   "), LinesWith(next.output, kMark + "   "));
      EXPECT_EQ(LinesWith(next.output, kMark + "   "),
                kMark + "   Caller Four upgraded from 10 to 20 [Calls => 200]\n");
    }
  }
}

// The base of the stopped run's message is gone: the run makes a Hudson base afresh and
// delivers into it, and stops at a JAM base that does not open; the dry run says so.
// A run that finds a journal first sets the base right of what a stopped writer left;
// the dry run cannot, and says what the run will set right before what it shows.
TEST_F(BetweenRunsTest, ADryRunNamesWhatTheRunSetsRightFirst) {
  WriteBoard(Base::kHudson);
  WriteUsers({{.name = "Caller Zero", .calls = 250}, {.name = "Caller One", .calls = 250}});
  StoppingPlatform stopping(Stop::kBaseLocked, 2, Base::kHudson);
  ASSERT_EQ(RunZokHere(stopping).exitCode, 1) << stopping.console;
  // Another writer stored a message and died before its counters.
  std::string info = ReadFile("MSGINFO.BBS");
  info.replace(hudson::kInfoActive, 2, std::string(2, '\0'));
  WriteFile("MSGINFO.BBS", info);
  const std::map<std::string, std::string> before = Files();

  RunPlatform dryPlatform;
  const RunResult dry = RunZokHere(dryPlatform, {"--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.console;
  EXPECT_EQ(Files(), before);
  EXPECT_NE(
      dry.output.find(
          "\xE2\x96\xA0 A run first sets right what it finds in the message "
          "base board 7 in .\\:\n      the base's counters count fewer messages than it holds "
          "(active 0, 1 messages)\n      What follows is read from the base as "
          "it is now.\n"),
      std::string::npos)
      << dry.output;

  RunPlatform clean;
  const RunResult next = RunZokHere(clean);
  ASSERT_EQ(next.exitCode, 0) << next.console;
  basecheck::Report report;
  std::vector<basecheck::Found> found;
  basecheck::CheckHudson(dir_, &report, &found);
  EXPECT_TRUE(report.ok()) << report.Details();
  // Once set right, nothing is left to name.
  RestoreFiles(before);
  std::string whole = ReadFile("MSGINFO.BBS");
  whole.replace(hudson::kInfoActive, 2, std::string("\x01\x00", 2));
  WriteFile("MSGINFO.BBS", whole);
  RunPlatform again;
  EXPECT_EQ(RunZokHere(again, {"--dry-run"}).output.find("A run first sets right"),
            std::string::npos);
}

TEST_F(BetweenRunsTest, ADryRunMeetsAMissingBaseAsTheRunDoes) {
  for (const Base base : {Base::kHudson, Base::kJam}) {
    SCOPED_TRACE(base == Base::kHudson ? "Hudson" : "JAM");
    RestoreFiles({});
    WriteBoard(base);
    WriteUsers({{.name = "Caller Zero", .calls = 250}, {.name = "Caller One", .calls = 250}});
    StoppingPlatform stopping(Stop::kBaseLocked, 2, base);
    ASSERT_EQ(RunZokHere(stopping).exitCode, 1) << stopping.console;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("MSG") || name.starts_with("notes.")) {
        std::filesystem::remove(entry.path());
      }
    }
    const std::map<std::string, std::string> before = Files();

    RunPlatform dryPlatform;
    const RunResult dry = RunZokHere(dryPlatform, {"--dry-run"});
    EXPECT_EQ(Files(), before);
    RunPlatform clean;
    const RunResult next = RunZokHere(clean);
    EXPECT_EQ(dry.exitCode, base == Base::kHudson ? 0 : 1) << dry.console;
    EXPECT_EQ(next.exitCode, dry.exitCode) << next.console;
    const std::string delivered = "Delivered to Caller One a message of an earlier run [Calls]";
    EXPECT_EQ(dry.output.find(delivered) != std::string::npos, base == Base::kHudson);
    EXPECT_EQ(LinesWith(dry.output, "earlier run"), LinesWith(next.output, "earlier run"));
    EXPECT_EQ(LinesWith(dry.output, "Error opening message base").empty(), base == Base::kHudson);
    EXPECT_EQ(LinesWith(dry.output, "Error opening message base"),
              LinesWith(next.output, "Error opening message base"));
    EXPECT_EQ(SummaryFigures(dry.errors), SummaryFigures(next.errors)) << dry.errors;
  }
}

TEST_F(BetweenRunsTest, TheMessageOfAStoppedRunIsLookedForWhereItWasPosted) {
  WriteBoard(Base::kHudson);
  WriteUsers({{.name = "Caller Zero", .calls = 250},
              {.name = "Caller One", .calls = 250},
              {.name = "Caller Two", .calls = 250}});
  // Killed once the second message is stored, before its done mark reached the journal.
  StoppingPlatform stopping(Stop::kDoneMarkLost, 2, Base::kHudson);
  ASSERT_EQ(RunZokHere(stopping).exitCode, 29) << stopping.console;
  // The sysop moves the notifications to another board before the next run.
  std::string config = ReadFile("zok.cfg");
  config.replace(config.find("msgboard 7"), 10, "msgboard 8");
  WriteFile("zok.cfg", config);
  RunPlatform clean;
  const RunResult next = RunZokHere(clean);
  ASSERT_EQ(next.exitCode, 0) << next.console;
  EXPECT_EQ(Recipients(Hudson(7)), (std::vector<std::string>{"Caller Zero", "Caller One"}));
  EXPECT_EQ(Recipients(Hudson(8)), std::vector<std::string>{"Caller Two"});
}

// The sysop moves the notifications to a new JAM base after a run stopped, and then
// removes the old one or keeps it. A message of the stopped run for the removed base is
// reported and dropped, not waited for on every night to come; the kept base is set right
// of what a writer that died there left before the message is looked for in it.
TEST_F(BetweenRunsTest, AMessageForTheBaseOfAnEarlierBoardIsDroppedOrDeliveredIntoItSetRight) {
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "old base removed" : "old base kept, an index record zeros");
    RestoreFiles({});
    WriteBoard(Base::kJam);
    WriteUsers({{.name = "Caller Zero", .calls = 250},
                {.name = "Caller One", .calls = 250},
                {.name = "Caller Two", .calls = 250}});
    StoppingPlatform stopping(Stop::kBaseLocked, 3, Base::kJam);
    ASSERT_EQ(RunZokHere(stopping).exitCode, 1) << stopping.console;
    const std::string old = "J" + dir_ + "/jam/notes";
    std::string config = ReadFile("zok.cfg");
    config.replace(config.find("jam\\notes"), 9, "new\\news");
    WriteFile("zok.cfg", config);
    std::filesystem::create_directories(PathOf("new"));
    CreateJamBase(PathOf("new/news"));
    if (removed) {
      std::filesystem::remove_all(PathOf("jam"));
    } else {
      // A writer died with its index record still zeros, and the next one wrote behind
      // it.
      std::string index = ReadFile("jam/notes.JDX");
      index.replace(0, jam::kIndexSize, std::string(jam::kIndexSize, '\0'));
      WriteFile("jam/notes.JDX", index);
    }

    RunPlatform clean;
    const RunResult next = RunZokHere(clean);
    ASSERT_EQ(next.exitCode, 0) << next.console;
    const std::string dropped =
        "Dropped a message of an earlier run to Caller Two [Calls]: the message base it was "
        "posted to is no longer there";
    EXPECT_EQ(next.console.find(dropped) != std::string::npos, removed) << next.console;
    EXPECT_EQ(ReadFile("RA.LOG").find(dropped) != std::string::npos, removed);
    EXPECT_EQ(Exists("jam"), !removed);
    EXPECT_EQ(Recipients("J" + dir_ + "/new/news"), std::vector<std::string>{});
    EXPECT_EQ(ReadUser(2).security(), 20);
    EXPECT_FALSE(Exists("zok.jnl"));
    if (!removed) {
      EXPECT_EQ(Recipients(old),
                (std::vector<std::string>{"Caller Zero", "Caller One", "Caller Two"}));
      basecheck::Report report;
      std::vector<basecheck::Found> found;
      basecheck::CheckJam(PathOf("jam/notes"), &report, &found);
      EXPECT_TRUE(report.ok()) << report.Details();
    }
  }
}

TEST_F(BetweenRunsTest, TheLastMessageOfARunThatGotToItsEndIsNeverSentAgain) {
  WriteBoard(Base::kJam);
  WriteUsers({{.name = "Caller Zero", .calls = 250}, {.name = "Caller One", .calls = 250}});
  StoppingPlatform stopping(Stop::kLastRunFile, 1, Base::kJam);
  ASSERT_EQ(RunZokHere(stopping).exitCode, 5) << stopping.console;
  const std::string area = "J" + dir_ + "/jam/notes";
  ASSERT_EQ(Recipients(area).size(), 2u);
  // The users read and deleted their messages, and the base was packed empty.
  std::filesystem::remove_all(PathOf("jam"));
  std::filesystem::create_directories(PathOf("jam"));
  CreateJamBase(PathOf("jam/notes"));
  RunPlatform clean;
  const RunResult next = RunZokHere(clean);
  ASSERT_EQ(next.exitCode, 0) << next.console;
  EXPECT_EQ(Recipients(area), std::vector<std::string>{});
  EXPECT_EQ(ReadFile("zok.dat"), "94-03-07\r\n");
  EXPECT_FALSE(Exists("zok.jnl"));
}

// Another program changes the board while the run goes on, right after the pass read
// the first records and before it writes a user's new level back: a node's call, a
// packer, a web form taking a payment.
class MidRunPlatform : public RunPlatform {
 public:
  explicit MidRunPlatform(std::function<void()> change) : change_(std::move(change)) {}
  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override {
    const ErrorCode code = RunPlatform::Open(path, mode, fd);
    if (code == kOk) names_[*fd] = UpperFileName(path);
    return code;
  }
  ErrorCode ReadAt(int fd, std::int64_t offset, void* buffer, std::size_t count,
                   std::size_t* got) override {
    const ErrorCode code = RunPlatform::ReadAt(fd, offset, buffer, count, got);
    // The pass reads ahead many records at once; the change comes right after.
    if (names_[fd] == "USERS.BBS" && count > users_bbs::kRecordSize && !changed_) {
      changed_ = true;
      change_();
    }
    return code;
  }

 private:
  std::function<void()> change_;
  std::map<int, std::string> names_;
  bool changed_ = false;
};

TEST_F(BetweenRunsTest, ANodesUpdateOfARecordSurvivesTheWriteBack) {
  WriteBoard(Base::kHudson);
  WriteFile("calls.txt", "Dear $firstname, you are on level $tolevel now.\r\n");
  WriteUsers({{.name = "Caller One", .calls = 999}, {.name = "Caller Zero", .calls = 250}});
  const std::map<std::string, std::string> start = Files();
  RunPlatform plain;
  ASSERT_EQ(RunZokHere(plain).exitCode, 0) << plain.console;
  const std::map<std::string, std::string> reference = Masked(WithoutLog(Files()));

  RestoreFiles(start);
  WriteUsers({{.name = "Caller One", .calls = 264}, {.name = "Caller Zero", .calls = 250}});
  // Caller One makes a call.
  MidRunPlatform node([this] {
    UserRecord record = ReadUser(0);
    record.SetS32(users_bbs::kCalls, 999);
    PutUser(0, record);
  });
  ASSERT_EQ(RunZokHere(node).exitCode, 0) << node.console;
  EXPECT_EQ(ReadUser(0).calls(), 999);
  EXPECT_EQ(Masked(WithoutLog(Files())), reference);
}

// The sysop promotes a user in the BBS's user editor while the run goes on, after the
// pass read the record and before its rule would raise it: the sysop's level stands, and
// the user gets no message about a level they are not on (the greeting still goes).
TEST_F(BetweenRunsTest, ALevelTheSysopSetDuringTheRunStands) {
  WriteBoard(Base::kHudson);
  MidRunPlatform editor([this] {
    UserRecord record = ReadUser(0);
    record.set_security(100);
    PutUser(0, record);
  });
  ASSERT_EQ(RunZokHere(editor).exitCode, 0) << editor.console;
  EXPECT_NE(editor.errors.find("holds Caller Zero on level 100 now, set by another program since "
                               "it was read on 10; the change was not made"),
            std::string::npos)
      << editor.errors;
  EXPECT_EQ(ReadUser(0).security(), 100);
  EXPECT_EQ(ReadUser(1).security(), 20);
  std::vector<std::string> subjects;
  for (const StoredMessage& m : ReadMessages(Hudson())) subjects.push_back(m.to + ": " + m.subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"Caller Zero: Welcome", "Caller One: Calls",
                                                "Quiet Two: Welcome", "Caller Three: Calls"}));
}

// A user-file packer that runs while the pass is under way moves a paying member to
// another record: the subscription cannot be applied where the pass found them, and its
// line must wait in the list for the next run, not be lost with the payment.
TEST_F(BetweenRunsTest, ASubscriptionAPackerMovedMidRunWaitsForTheNextRun) {
  WriteBoard(Base::kHudson);
  WriteFile("zok.cfg",
            ReadFile("zok.cfg") + "sublist subs.txt\r\nsubsubject Paid\r\nsubtext calls.txt\r\n");
  WriteFile("subs.txt", "Paying Member /S50 /M3\r\n");
  WriteUsers(
      {{.name = "Gone Away", .calls = 5, .deleted = true}, {.name = "Paying Member", .calls = 5}});
  MidRunPlatform packer(
      [this] { WriteFile("USERS.BBS", ReadFile("USERS.BBS").substr(users_bbs::kRecordSize)); });
  ASSERT_EQ(RunZokHere(packer).exitCode, 0) << packer.console;
  EXPECT_NE(packer.errors.find("no longer holds Paying Member"), std::string::npos)
      << packer.errors;
  EXPECT_EQ(ReadUser(0).security(), 10);
  EXPECT_EQ(ReadFile("subs.txt"), "PAYING MEMBER /S50 /M3\r\n");

  RunPlatform next;
  ASSERT_EQ(RunZokHere(next).exitCode, 0) << next.console;
  EXPECT_EQ(ReadUser(0).security(), 50);
  EXPECT_EQ(ReadFile("subs.txt"), "");
}

// A web form appends a paid subscription to the list while the run goes on: the run's
// rewrite of the list keeps it for the next run.
TEST_F(BetweenRunsTest, ASubscriptionAddedMidRunIsKeptForTheNextRun) {
  WriteBoard(Base::kHudson);
  WriteFile("zok.cfg",
            ReadFile("zok.cfg") + "sublist subs.txt\r\nsubsubject Paid\r\nsubtext calls.txt\r\n");
  WriteFile("subs.txt", "Caller One /S50 /M3\r\n");
  MidRunPlatform form(
      [this] { WriteFile("subs.txt", ReadFile("subs.txt") + "Quiet Two /S60\r\n"); });
  ASSERT_EQ(RunZokHere(form).exitCode, 0) << form.console;
  EXPECT_EQ(ReadUser(1).security(), 50);
  EXPECT_EQ(ReadFile("subs.txt"), "Quiet Two /S60\r\n");

  RunPlatform next;
  ASSERT_EQ(RunZokHere(next).exitCode, 0) << next.console;
  EXPECT_EQ(ReadUser(2).security(), 60);
  EXPECT_EQ(ReadFile("subs.txt"), "");
}

// ---- The order in which a run makes its writes durable ----

// Records, in order, what a run does that a power cut could undo: writes, commits of a
// file, names made, renamed and removed, and commits of a directory.
class OrderPlatform : public RunPlatform {
 public:
  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override {
    const bool creating = mode == OpenMode::kCreate || mode == OpenMode::kCreateExclusive;
    const bool existed = Stat(path).exists;
    const ErrorCode code = RunPlatform::Open(path, mode, fd);
    if (code != kOk) return code;
    names_[*fd] = UpperFileName(path);
    if (creating && !existed) events.push_back("create " + names_[*fd]);
    return code;
  }
  // A replacement's new file, known by its temporary name.
  ErrorCode CreateUniqueFile(std::string_view directory, std::string* path, int* fd) override {
    const ErrorCode code = RunPlatform::CreateUniqueFile(directory, path, fd);
    if (code == kOk) names_[*fd] = UpperFileName(*path);
    return code;
  }
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override {
    events.push_back("write " + names_[fd]);
    return RunPlatform::WriteAt(fd, offset, buffer, count);
  }
  ErrorCode Sync(int fd) override {
    events.push_back("sync " + names_[fd]);
    return RunPlatform::Sync(fd);
  }
  ErrorCode Rename(std::string_view from, std::string_view to) override {
    events.push_back("rename " + UpperFileName(to));
    return RunPlatform::Rename(from, to);
  }
  ErrorCode Remove(std::string_view path) override {
    const ErrorCode code = RunPlatform::Remove(path);
    if (code == kOk) events.push_back("remove " + UpperFileName(path));
    return code;
  }
  ErrorCode SyncDirectoryOf(std::string_view path) override {
    events.push_back("dirsync " + UpperFileName(path));
    return RunPlatform::SyncDirectoryOf(path);
  }

  std::vector<std::string> events;

 private:
  std::map<int, std::string> names_;
};

TEST_F(JournalRunTest, EveryWriteIsDurableBeforeWhatDependsOnIt) {
  WriteBoard(Base::kHudson);
  WriteFile("zok.cfg", ReadFile("zok.cfg") +
                           "sublist subs.txt\r\nsubsubject Paid\r\nsubtext calls.txt\r\n"
                           "statscrn STATS\r\n");
  WriteFile("subs.txt", "Caller One /S50 /M3\r\nNobody Yet /S50\r\n");
  OrderPlatform platform;
  const RunResult result = RunZokHere(platform);
  ASSERT_EQ(result.exitCode, 0) << result.console;
  const std::vector<std::string>& events = platform.events;
  const auto first = [&](const std::string& event, std::size_t from = 0) {
    const auto at =
        std::find(events.begin() + static_cast<std::ptrdiff_t>(from), events.end(), event);
    return static_cast<std::size_t>(at - events.begin());
  };
  const auto last = [&](const std::string& event) {
    const auto at = std::find(events.rbegin(), events.rend(), event);
    return at == events.rend() ? events.size() : static_cast<std::size_t>(events.rend() - at - 1);
  };
  const std::size_t end = events.size();
  const std::size_t journalGone = first("remove ZOK.JNL");
  ASSERT_LT(journalGone, end);
  // Each thing made durable, and what must not come before it.
  const struct {
    const char* what;
    std::string event;    // the last of these counts
    std::string durable;  // must follow it
    std::size_t before;
  } rules[] = {
      {"the records written back, before the journal goes", "write USERS.BBS", "sync USERS.BBS",
       journalGone},
      {"the records written back, before zok.dat", "write USERS.BBS", "sync USERS.BBS",
       first("rename ZOK.DAT")},
      {"the journal's name, before the first record it announces", "create ZOK.JNL",
       "dirsync ZOK.JNL", first("write USERS.BBS")},
      {"the journal's name, before the first message", "create ZOK.JNL", "dirsync ZOK.JNL",
       first("write MSGTXT.BBS")},
      {"the last done mark, before zok.dat", "write MSGTXT.BBS", "sync ZOK.JNL",
       first("rename ZOK.DAT")},
      {"zok.dat's new name, before the journal goes", "rename ZOK.DAT", "dirsync ZOK.DAT",
       journalGone},
      {"the list's new name, before the journal goes", "rename SUBS.TXT", "dirsync SUBS.TXT",
       journalGone},
      {"the journal's removal", "remove ZOK.JNL", "dirsync ZOK.JNL", end},
      {"the ANSI screen's new name", "rename STATS.ANS", "dirsync STATS.ANS", end},
  };
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.what);
    const std::size_t at = last(rule.event);
    ASSERT_LT(at, end);
    EXPECT_LT(first(rule.durable, at + 1), rule.before);
  }
}

}  // namespace
}  // namespace zok::testing
