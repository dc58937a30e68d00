// Whole-program tests of message bases left or met in a bad state: a write of a message
// that stops part-way, an info record or block that cannot be written, a JAM base past
// 4 GiB, a Hudson base whose creation fails, and bases a killed writer left half-written.
// A run may stop, but it never ends 0 after a failed write, and the base it leaves is
// one the next run writes to as if nothing had happened.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bbs_fixture.h"
#include "message_reader.h"

namespace zok::testing {
namespace {

const std::string kMark = "\xE2\x96\xA0";  // the status mark, character 254, in UTF-8

// The first write to `file` at an offset of at least `fromOffset` places `placed` bytes
// and answers `code`.
void FailOneWrite(RunPlatform* platform, const std::string& file, std::int64_t fromOffset,
                  ErrorCode code, int placed = 0) {
  Failure& failure = platform->Fail(PlatformCall::kWrite, file, code);
  failure.fromOffset = fromOffset;
  failure.placed = placed;
  failure.times = 1;
}

class BaseFaultsTest : public BbsFixture {
 protected:
  // One user with 250 calls, raised from 10 to 20 with a message into `base`.
  void WriteBoard(Base base) {
    const std::string area = UseBase(base);
    WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\n" + area +
                             "callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 200 20\r\n");
    WriteFile("calls.txt", "Dear $firstname, level $tolevel.\r\n");
    ResetUser();
  }
  // The user back at level 10 and no last run: the next run raises and tells again.
  void ResetUser() {
    WriteUsers({{.name = "Caller Joe", .calls = 250}});
    std::filesystem::remove(PathOf("zok.dat"));
  }
  std::string AreaId(Base base) const {
    return base == Base::kHudson ? "H007" + dir_ + "/" : "J" + dir_ + "/jam/notes";
  }
  std::vector<std::string> BaseFiles(Base base) const {
    if (base == Base::kHudson) {
      return {"MSGINFO.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"};
    }
    return {"jam/notes.JHR", "jam/notes.JDT", "jam/notes.JDX", "jam/notes.JLR"};
  }
  std::map<std::string, std::string> BaseBytes(Base base) const {
    std::map<std::string, std::string> bytes;
    for (const std::string& name : BaseFiles(base)) bytes[name] = ReadFile(name);
    return bytes;
  }
  // A fresh board, one clean run and then a second: the base after each.
  std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>>
  BasesOfTwoRuns(Base base) {
    RestoreFiles({});
    WriteBoard(base);
    RunClean();
    auto first = BaseBytes(base);
    ResetUser();
    RunClean();
    return {std::move(first), BaseBytes(base)};
  }
  // A run without faults that must post one message.
  void RunClean() {
    RunPlatform platform;
    const RunResult result = RunZokHere(platform);
    ASSERT_EQ(result.exitCode, 0) << result.console;
  }
  static void ExpectStop(const RunResult& result, const std::string& line) {
    EXPECT_EQ(result.exitCode, 1) << result.console;
    EXPECT_NE(result.console.find(kMark + " " + line + "\n"), std::string::npos)
        << result.console;
  }
  void ExpectMessages(Base base, std::size_t count) const {
    const std::vector<StoredMessage> messages = ReadMessages(AreaId(base));
    ASSERT_EQ(messages.size(), count);
    for (std::size_t n = 0; n < count; ++n) {
      EXPECT_EQ(messages[n].to, "Caller Joe");
      EXPECT_NE(messages[n].text.find("Dear Caller, level 20.\r"), std::string::npos);
    }
  }
};

// --- The base kept open for the run ---------------------------------------------------------

// The area stays open from the first message to the end of the pass: a base file that
// cannot be closed then stops the run after the pass, before the run's memory is
// written, so the journal stays and the next run sends nothing twice.
TEST_F(BaseFaultsTest, ABaseThatDoesNotCloseStopsTheRunAndTheNextRunSendsNothingTwice) {
  for (const Base base : {Base::kHudson, Base::kJam}) {
    SCOPED_TRACE(base == Base::kHudson ? "Hudson" : "JAM");
    RestoreFiles({});
    WriteBoard(base);
    RunClean();  // a Hudson base is made by this first run; its closes must not fail
    ResetUser();
    const std::map<std::string, std::string> start = Files();
    RunClean();
    std::map<std::string, std::string> undisturbed = Files();
    RestoreFiles(start);
    RunPlatform platform;
    platform.Fail(PlatformCall::kClose, base == Base::kHudson ? "MSGHDR.BBS" : "NOTES.JDT",
                  kWriteFault);
    const RunResult stopped = RunZokHere(platform);
    ExpectStop(stopped, "Error closing message base");
    EXPECT_NE(ReadFile("RA.LOG").find("Error closing message base"), std::string::npos);
    EXPECT_FALSE(Exists("zok.dat"));
    EXPECT_TRUE(Exists("zok.jnl"));
    ExpectMessages(base, 2);

    RunClean();
    ExpectMessages(base, 2);
    // Every file as after an undisturbed second run; only the log tells the story.
    std::map<std::string, std::string> after = Files();
    EXPECT_NE(after["RA.LOG"], undisturbed["RA.LOG"]);
    after.erase("RA.LOG");
    undisturbed.erase("RA.LOG");
    EXPECT_EQ(after, undisturbed);
  }
}

// --- A JAM write that stops part-way -------------------------------------------------------

TEST_F(BaseFaultsTest, JamWriteCutShortLeavesTheBaseAsItWas) {
  const struct {
    const char* what;
    const char* file;
    std::int64_t minOffset;  // 1024 on .JHR: the header, not the info block
    int placed;
    ErrorCode code;
  } cases[] = {
      {"text cut short", "NOTES.JDT", 0, 10, 101},
      {"header cut short", "NOTES.JHR", 1024, 40, 101},
      {"header not written", "NOTES.JHR", 1024, 0, 29},
      {"index record cut short", "NOTES.JDX", 0, 5, 101},
      {"index record not written", "NOTES.JDX", 0, 0, 101},
      {"info block not written", "NOTES.JHR", 0, 0, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreFiles({});
    WriteBoard(Base::kJam);
    RunClean();
    ResetUser();
    const auto before = BaseBytes(Base::kJam);

    // A minute later than the first run: its message, which the next run delivers from
    // the journal, has a MSGID of its own.
    RunPlatform platform(ParseRunTime("1994-03-07 09:06:08"));
    FailOneWrite(&platform, c.file, c.minOffset, c.code, c.placed);
    const RunResult result = RunZokHere(platform);
    ASSERT_EQ(platform.failed, 1);
    const std::string line =
        "Error writing message to user (code " + std::to_string(c.code) + ")";
    ExpectStop(result, line);
    EXPECT_NE(ReadFile("RA.LOG").find("  " + line + "\r\n"), std::string::npos);
    EXPECT_EQ(BaseBytes(Base::kJam), before);

    // The next run writes behind the first message as if nothing had happened.
    ResetUser();
    RunClean();
    ExpectMessages(Base::kJam, 2);
    EXPECT_EQ(ReadFile("RA.LOG").find("repaired"), std::string::npos);
  }
}

// --- A JAM base past 4 GiB ------------------------------------------------------------------

TEST_F(BaseFaultsTest, JamMessagePast4GiBIsRefusedAsAFullBase) {
  // Sparse files: the sizes cost no disk. The text would start past what the header's
  // 32-bit offset reaches, or the header past what the index record's offset reaches.
  constexpr std::int64_t k4GiB = std::int64_t{1} << 32;
  const struct {
    const char* what;
    const char* file;
    std::int64_t size;
  } cases[] = {
      {"text beyond 4 GiB", "jam/notes.JDT", k4GiB + 100},
      {"text starting just below 4 GiB and ending beyond", "jam/notes.JDT", k4GiB - 5},
      {"header beyond 4 GiB", "jam/notes.JHR", k4GiB + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreFiles({});
    WriteBoard(Base::kJam);
    RunClean();
    ResetUser();
    std::filesystem::resize_file(PathOf(c.file), static_cast<std::uintmax_t>(c.size));
    std::map<std::string, std::string> small;
    for (const std::string& name : BaseFiles(Base::kJam)) {
      if (name != c.file) small[name] = ReadFile(name);
    }

    RunPlatform platform;
    const RunResult result = RunZokHere(platform);
    ExpectStop(result, "Error writing message to user (code 5003)");
    EXPECT_NE(ReadFile("RA.LOG").find("  Error writing message to user (code 5003)\r\n"),
              std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(PathOf(c.file)), static_cast<std::uintmax_t>(c.size));
    for (const auto& [name, bytes] : small) EXPECT_EQ(ReadFile(name), bytes) << name;
    std::filesystem::remove_all(dir_);
  }
}

// --- A Hudson base whose creation fails -----------------------------------------------------

TEST_F(BaseFaultsTest, HudsonBaseThatCannotBeMadeWholeIsNotLeftHalfMade) {
  WriteBoard(Base::kHudson);
  RunPlatform platform;
  FailOneWrite(&platform, "MSGINFO.BBS", 0, 101);
  const RunResult result = RunZokHere(platform);
  ASSERT_EQ(platform.failed, 1);
  ExpectStop(result, "Error opening message base");
  for (const std::string& name : BaseFiles(Base::kHudson)) EXPECT_FALSE(Exists(name)) << name;

  // With the disk free again the next run makes the base and posts the message.
  ResetUser();
  RunClean();
  ExpectMessages(Base::kHudson, 1);
}

// --- Bases a killed writer left half-written ------------------------------------------------

// What a Hudson writer killed after some of its appends leaves: the records of the
// message it was writing (the second), MSGINFO.BBS still the one before it.
TEST_F(BaseFaultsTest, HudsonAppendThatNeverFinishedIsTakenBack) {
  const struct {
    const char* what;
    std::vector<const char*> appended;  // files that got their record
    const char* repair;
  } cases[] = {
      {"header only", {"MSGHDR.BBS"}, "MSGHDR.BBS cut from 374 to 187 bytes"},
      {"header and to-index",
       {"MSGHDR.BBS", "MSGTOIDX.BBS"},
       "MSGHDR.BBS cut from 374 to 187 bytes; MSGTOIDX.BBS cut from 72 to 36 bytes"},
      {"all but the text",
       {"MSGHDR.BBS", "MSGTOIDX.BBS", "MSGIDX.BBS"},
       "MSGHDR.BBS cut from 374 to 187 bytes; MSGTOIDX.BBS cut from 72 to 36 bytes; "
       "MSGIDX.BBS cut from 6 to 3 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [first, second] = BasesOfTwoRuns(Base::kHudson);
    // Back to the first message's info record, with as much of the second as the writer
    // got to.
    for (const std::string& name : BaseFiles(Base::kHudson)) {
      const bool appended = std::find(c.appended.begin(), c.appended.end(), name) != c.appended.end();
      WriteFile(name, appended ? second.at(name) : first.at(name));
    }
    ResetUser();
    std::filesystem::remove(PathOf("RA.LOG"));

    RunClean();
    EXPECT_NE(ReadFile("RA.LOG").find("  Message base repaired: " + std::string(c.repair) + "\r\n"),
              std::string::npos)
        << ReadFile("RA.LOG");
    // The message taken back is gone, the new one took its place: the base is the one
    // two clean runs make.
    EXPECT_EQ(BaseBytes(Base::kHudson), second);
    ExpectMessages(Base::kHudson, 2);
  }
}

// What a JAM writer stopped part-way through its second message leaves, by a kill or by
// a power cut (which may lose the tail of any write not yet committed, or show an append
// as zeros): the info block is still the one before the message, and whatever of the
// message is there is taken back. The next message then takes its place, byte for byte.
TEST_F(BaseFaultsTest, JamAppendThatNeverFinishedIsTakenBack) {
  using Files = std::map<std::string, std::string>;
  const std::string kJhr = "jam/notes.JHR", kJdt = "jam/notes.JDT", kJdx = "jam/notes.JDX";
  // The second message's part of a file, and the first message's file with `tail` behind.
  const auto added = [](const Files& first, const Files& second, const std::string& name) {
    return second.at(name).substr(first.at(name).size());
  };
  const struct {
    const char* what;
    // The three files as the stopped writer left them: from the base after the first
    // message, the one after the second, and the second message's part of each.
    std::function<void(Files* left, const Files& first, const Files& second)> leave;
    std::vector<std::string> cut;  // the files the repair cuts, in the order it does
  } cases[] = {
      {"text only",
       [&](Files* left, const Files& f, const Files& s) { (*left)[kJdt] += added(f, s, kJdt); },
       {kJdt}},
      {"text cut short",
       [&](Files* left, const Files& f, const Files& s) {
         (*left)[kJdt] += added(f, s, kJdt).substr(0, 7);
       },
       {kJdt}},
      {"text seen as zeros",
       [&](Files* left, const Files& f, const Files& s) {
         (*left)[kJdt] += std::string(added(f, s, kJdt).size(), '\0');
       },
       {kJdt}},
      {"text and header",
       [&](Files* left, const Files& f, const Files& s) {
         (*left)[kJdt] += added(f, s, kJdt);
         (*left)[kJhr] += added(f, s, kJhr);
       },
       {kJhr, kJdt}},
      {"header cut short",
       [&](Files* left, const Files& f, const Files& s) {
         (*left)[kJdt] += added(f, s, kJdt);
         (*left)[kJhr] += added(f, s, kJhr).substr(0, 40);
       },
       {kJhr, kJdt}},
      {"header seen as zeros",
       [&](Files* left, const Files& f, const Files& s) {
         (*left)[kJdt] += added(f, s, kJdt);
         (*left)[kJhr] += std::string(added(f, s, kJhr).size(), '\0');
       },
       {kJhr, kJdt}},
      {"a torn index record",
       [&](Files* left, const Files& f, const Files& s) {
         (*left)[kJdt] += added(f, s, kJdt);
         (*left)[kJhr] += added(f, s, kJhr);
         (*left)[kJdx] += added(f, s, kJdx).substr(0, 4);
       },
       {kJdx, kJhr, kJdt}},
      {"index record seen as zeros",
       [&](Files* left, const Files& f, const Files& s) {
         (*left)[kJdt] += added(f, s, kJdt);
         (*left)[kJhr] += added(f, s, kJhr);
         (*left)[kJdx] += std::string(8, '\0');
       },
       {kJdx, kJhr, kJdt}},
      {"an index record whose text never came (another writer's order)",
       [&](Files* left, const Files& f, const Files& s) {
         (*left)[kJhr] += added(f, s, kJhr);
         (*left)[kJdx] += added(f, s, kJdx);
       },
       {kJdx, kJhr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [first, second] = BasesOfTwoRuns(Base::kJam);
    Files left = first;
    c.leave(&left, first, second);
    std::string note;
    for (const std::string& name : c.cut) {
      note += (note.empty() ? "" : "; ") + name.substr(4) + " cut from " +
              std::to_string(left.at(name).size()) + " to " +
              std::to_string(first.at(name).size()) + " bytes";
    }
    for (const auto& [name, bytes] : left) WriteFile(name, bytes);
    ResetUser();
    std::filesystem::remove(PathOf("RA.LOG"));

    RunClean();
    ExpectMessages(Base::kJam, 2);
    EXPECT_NE(ReadFile("RA.LOG").find("  Message base repaired: " + note + "\r\n"),
              std::string::npos)
        << ReadFile("RA.LOG");
    // The base is the one two clean runs make (the same pinned clock: byte for byte).
    EXPECT_EQ(BaseBytes(Base::kJam), second);
  }
}

}  // namespace
}  // namespace zok::testing
