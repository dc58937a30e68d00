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
#include <map>
#include <regex>

#include "bbs_fixture.h"
#include "message_reader.h"
#include "notify/journal_format.h"

namespace zok::testing {
namespace {

enum class Stop { kRecordWrite, kBaseLocked, kBaseDiskFull, kDoneMarkLost, kLastRunFile };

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
    {"first record write", Stop::kRecordWrite, 1, 101, 1, false},
    {"second record write", Stop::kRecordWrite, 2, 101, 2, false},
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
  } cases[] = {
      {"garbage", "this is no journal\r\n", true},
      {"torn tail", whole.substr(0, whole.size() / 2), false},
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

}  // namespace
}  // namespace zok::testing
