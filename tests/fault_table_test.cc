// The fault table: a night's run on a Hudson board (with its base, and without one the
// run must make) and on a JAM board, once for every file the run touches, every
// operation on it and each of its first calls, with that one call failing. Whatever fails, the run
// either ends cleanly or stops with a non-zero code (never 0 after a failure it did not mean to
// tolerate), never waits forever, leaves every file whole (the old bytes or the new), and the next
// run without the fault ends 0 with the board as a run without any fault leaves it.
//
// A cell whose call the run never makes (a third rename of zok.dat) is known from a
// run without a fault and not run: before the fault the run is the same. A file the
// table has no row for fails the test, so that a new file of the run cannot go
// untested.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "bbs_fixture.h"
#include "fault_platform.h"
#include "message_reader.h"
#include "msgbase/hudson/hudson_format.h"
#include "msgbase/jam/jam_format.h"
#include "night_board.h"
#include "support/little_endian.h"

namespace zok::testing {
namespace {

namespace fs = std::filesystem;

using Snapshot = std::map<std::string, std::string>;

constexpr int kCallsPerCell = 3;

// Failures a run deliberately takes in its stride, with the reason it may end 0 and
// what it then says (on the console or standard error), if anything.
struct Tolerated {
  const char* file;
  FaultOp op;
  const char* why;
  const char* says;
};

const Tolerated kTolerated[] = {
    {"ZOK.DAT", FaultOp::kOpen,
     "a last-run date that is there and cannot be opened is one that cannot be read",
     "zok.dat: cannot be read: "},
    {"ZOK.DAT", FaultOp::kRead,
     "a last-run date that cannot be read is taken as today: nobody is greeted twice, and the "
     "sysop is told on standard error and in the log",
     "zok.dat: cannot be read: "},
    {"SUBS.TXT", FaultOp::kOpen,
     "a subscription list that cannot be opened is no list: nothing is applied, the list stays "
     "as it is and is applied by the next run; standard error says so",
     ": cannot be opened: "},
    {"MSGHDR.BBS", FaultOp::kRead,
     "the look for an append that never finished, when it cannot read the last header, "
     "looks again under the base lock, and that read decides (a failure there stops the run)",
     nullptr},
};

const Tolerated* ToleratedFor(const std::string& file, FaultOp op) {
  for (const Tolerated& t : kTolerated) {
    if (file == t.file && op == t.op) return &t;
  }
  return nullptr;
}

// The little-endian number at `at` of a file's bytes (which the caller made sure are
// there).
std::uint16_t U16(const std::string& bytes, std::size_t at) {
  return GetLe16(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at);
}
std::uint32_t U32(const std::string& bytes, std::size_t at) {
  return GetLe32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at);
}

class FaultTableTest : public NightBoardFixture, public ::testing::WithParamInterface<Board> {
 protected:
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows = {"ZOK.CFG",       "ZOK.DAT",   "ZOK.DAT.TMP",   "PROBE.TMP",
                                     "USERS.BBS",     "SUBS.TXT",  "SUBS.TXT.TMP",  "CALLS.TXT",
                                     "HELLO.TXT",     "PAID.TXT",  "RA.LOG",        "STATS.ASC",
                                     "STATS.ANS",     "STATS.AVT", "STATS.ASC.TMP", "STATS.ANS.TMP",
                                     "STATS.AVT.TMP", "ZOK.LCK",   "ZOK.JNL*"};
    if (board_ != Board::kJam) {
      rows.insert(rows.end(),
                  {"MSGINFO.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"});
    } else {
      rows.insert(rows.end(), {"NOTES.JHR", "NOTES.JDT", "NOTES.JDX", "NOTES.JLR"});
    }
    return rows;
  }

  // Puts the board back as it was before tonight's run: only what `now` (the directory
  // as it is) has changed, which is quicker than making it all again.
  void Restore(const Snapshot& now) const {
    for (const auto& [name, bytes] : now) {
      if (!before_.contains(name)) fs::remove(PathOf(name));
    }
    for (const auto& [name, bytes] : before_) {
      const auto found = now.find(name);
      if (found == now.end() || found->second != bytes) WriteFile(name, bytes);
    }
  }

  static std::map<std::string, int> MessageCounts(const std::vector<StoredMessage>& messages) {
    std::map<std::string, int> counts;
    for (const StoredMessage& m : messages) ++counts[m.to + "|" + m.subject];
    return counts;
  }

  // The base as its own reading side and its record layout see it: every message
  // readable, the files' sizes and counts agreeing. Answers the messages.
  std::vector<StoredMessage> CheckBase() const {
    const std::vector<StoredMessage> messages = ReadMessages(AreaId());
    if (board_ != Board::kJam) {
      namespace h = hudson;
      const std::size_t headers = ReadFile(h::kHeaderFileName).size();
      EXPECT_EQ(headers % h::kHeaderSize, 0u);
      EXPECT_EQ(ReadFile(h::kIndexFileName).size(), headers / h::kHeaderSize * 3);
      EXPECT_EQ(ReadFile(h::kToIndexFileName).size(), headers / h::kHeaderSize * 36);
      EXPECT_EQ(ReadFile(h::kTextFileName).size() % 256, 0u);
      const std::string info = ReadFile(h::kInfoFileName);
      if (info.size() != h::kInfoSize) {
        ADD_FAILURE() << "MSGINFO.BBS has " << info.size() << " bytes";
        return messages;
      }
      EXPECT_EQ(U16(info, h::kInfoActive), messages.size());
      EXPECT_EQ(U16(info, h::kInfoBoardActive + h::BoardWord(7)), messages.size());
    } else {
      namespace j = jam;
      const std::string info = ReadFile("jam/notes.JHR");
      if (info.size() < j::kInfoSize) {
        ADD_FAILURE() << "notes.JHR has " << info.size() << " bytes";
        return messages;
      }
      EXPECT_EQ(U32(info, j::kInfoActiveMsgs), messages.size());
      const std::size_t index = ReadFile("jam/notes.JDX").size();
      EXPECT_EQ(index % 8, 0u);
      EXPECT_EQ(index / 8, messages.size());
    }
    return messages;
  }

  // Every file the run keeps whole is its old bytes or its new ones, record by record
  // for USERS.BBS; nothing the run only reads has changed; no new file is left behind.
  void ExpectWholeFiles(const Snapshot& now, const Snapshot& reference) const {
    for (const char* name : {"zok.cfg", "calls.txt", "hello.txt", "paid.txt"}) {
      EXPECT_EQ(now.at(name), before_.at(name)) << name;
    }
    for (const char* name : {"zok.dat", "subs.txt", "STATS.ASC", "STATS.ANS", "STATS.AVT"}) {
      const auto found = now.find(name);
      ASSERT_NE(found, now.end()) << name;
      EXPECT_TRUE(found->second == before_.at(name) || found->second == reference.at(name))
          << name << " is neither old nor new: \"" << found->second << "\"";
    }
    const std::string& users = now.at("USERS.BBS");
    const std::string& oldUsers = before_.at("USERS.BBS");
    const std::string& newUsers = reference.at("USERS.BBS");
    ASSERT_EQ(users.size(), oldUsers.size());
    for (std::size_t at = 0; at < users.size(); at += users_bbs::kRecordSize) {
      const std::string record = users.substr(at, users_bbs::kRecordSize);
      EXPECT_TRUE(record == oldUsers.substr(at, users_bbs::kRecordSize) ||
                  record == newUsers.substr(at, users_bbs::kRecordSize))
          << "user record " << at / users_bbs::kRecordSize << " is neither old nor new";
    }
    for (const auto& [name, bytes] : now) {
      EXPECT_FALSE(name.ends_with(".TMP")) << name << " left behind";
    }
    if (now.contains("ZOK.LCK")) {
      EXPECT_EQ(now.at("ZOK.LCK"), "");
    }
    const std::string& log = now.at("RA.LOG");
    EXPECT_TRUE(log.starts_with(before_.at("RA.LOG"))) << "the log lost old lines";
  }

  struct Tally {
    int cells = 0, notReached = 0, stopped = 0, completed = 0;
    // Cells after whose next run a message is missing, or there twice: the delivery
    // promise, which holds once the run keeps a journal of its notifications.
    int lost = 0, repeated = 0;
  };

  // Runs every cell of the board's table; one line per file and operation in `grid`,
  // each cell the exit code of the run with the fault, "ok" or "-" (never reached),
  // marked "L" when after the next run a message is missing, "R" when one is there twice.
  void RunCells(Tally* tally, std::ostringstream* grid) {
    // Two runs without a fault: the first learns what the new files become, the second
    // counts the calls with every file by its name.
    FaultPlatform learning;
    RunResult result = RunZokHere(learning);
    ASSERT_EQ(result.exitCode, 0) << result.console;
    const std::vector<std::string> temps = learning.tempNames();
    Restore(Files());
    FaultPlatform clean(std::nullopt, temps);
    result = RunZokHere(clean);
    ASSERT_EQ(result.exitCode, 0) << result.console;
    const Snapshot reference = Files();
    Snapshot now = reference;
    const std::map<std::string, int> messages = MessageCounts(CheckBase());
    const std::vector<std::string> rows = Rows();
    bool journal = false;
    // Not a structured binding: clang 14 cannot capture one in the lambda.
    for (const auto& counted : clean.calls()) {
      const auto& call = counted.first;
      journal = journal || NameMatches("ZOK.JNL*", call.first);
      EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                              [&](const std::string& row) { return NameMatches(row, call.first); }))
          << "the table has no row for " << call.first;
    }

    for (const std::string& row : rows) {
      for (const FaultOp op : kFaultOps) {
        int reached = 0;
        for (const auto& [call, count] : clean.calls()) {
          if (NameMatches(row, call.first) && call.second == CountedAs(op)) reached += count;
        }
        std::string line =
            row + std::string(16 - std::min<std::size_t>(row.size(), 15), ' ') + FaultOpName(op);
        line.resize(28, ' ');
        for (int n = 1; n <= kCallsPerCell; ++n) {
          ++tally->cells;
          if (n > reached) {
            ++tally->notReached;
            line += "     -";
            continue;
          }
          std::string mark;
          const int exitCode =
              RunCell({row, op, n}, temps, reference, messages, journal, tally, &now, &mark);
          std::string code = (exitCode == 0 ? "ok" : std::to_string(exitCode)) + mark;
          line += std::string(6 - std::min<std::size_t>(code.size(), 5), ' ') + code;
          if (HasFatalFailure()) return;
        }
        *grid << line << "\n";
      }
    }
  }

  int RunCell(const Fault& fault, const std::vector<std::string>& temps, const Snapshot& reference,
              const std::map<std::string, int>& messages, bool journal, Tally* tally, Snapshot* now,
              std::string* mark) {
    SCOPED_TRACE(std::string(FaultOpName(fault.op)) + " " + std::to_string(fault.call) + " of " +
                 fault.file);
    Restore(*now);
    FaultPlatform platform(fault, temps);
    RunResult result = RunZokHere(platform);
    EXPECT_TRUE(platform.fired()) << "a run without a fault made this call";
    EXPECT_FALSE(platform.hung()) << "waited " << platform.sleptMs << " ms";
    EXPECT_EQ(platform.openFiles(), 0u);
    const Tolerated* tolerated = ToleratedFor(fault.file, fault.op);
    if (result.exitCode == 0) {
      ++tally->completed;
      EXPECT_TRUE(tolerated != nullptr) << "ended 0 after the failed " << platform.firedAt() << "\n"
                                        << result.console;
      if (tolerated != nullptr && tolerated->says != nullptr) {
        EXPECT_NE(result.console.find(tolerated->says), std::string::npos) << result.console;
      }
    } else {
      ++tally->stopped;
      // A run that stops says why, on the console or standard error: never just a code.
      EXPECT_NE(result.console.find("rror"), std::string::npos) << result.console;
    }
    *now = Files();
    ExpectWholeFiles(*now, reference);

    RunPlatform again;
    const RunResult next = RunZokHere(again);
    EXPECT_EQ(next.exitCode, 0) << next.console;
    *now = Files();
    for (const char* name :
         {"zok.dat", "subs.txt", "STATS.ASC", "STATS.ANS", "STATS.AVT", "USERS.BBS"}) {
      EXPECT_TRUE(now->at(name) == reference.at(name)) << name << " differs after the next run";
    }
    ExpectWholeFiles(*now, reference);
    std::map<std::string, int> after = MessageCounts(CheckBase());
    bool lost = false, repeated = false;
    for (const auto& [key, count] : messages) {
      // The greeting an unreadable zok.dat costs is the price of greeting nobody twice.
      if (tolerated != nullptr && key == "New Member|Hi") continue;
      lost = lost || after[key] < count;
      repeated = repeated || after[key] > count;
    }
    tally->lost += lost;
    tally->repeated += repeated;
    *mark = std::string(lost ? "L" : "") + (repeated ? "R" : "");
    if (journal) {
      EXPECT_FALSE(lost) << "a message was lost";
      EXPECT_FALSE(repeated) << "a message was sent twice";
    }
    return result.exitCode;
  }
};

TEST_P(FaultTableTest, EveryPlatformCallStopsTheRunOrIsToleratedAndTheNextRunEndsWhole) {
  MakeBoard(GetParam());
  if (HasFatalFailure()) return;
  std::ostringstream grid;
  grid << BoardName(GetParam()) << " board\n";
  Tally tally;
  RunCells(&tally, &grid);
  if (HasFatalFailure()) return;
  for (const Tolerated& t : kTolerated) {
    grid << "ok for " << FaultOpName(t.op) << " of " << t.file << ": " << t.why << "\n";
  }
  grid << "cells " << tally.cells << ", not reached " << tally.notReached << ", stopped "
       << tally.stopped << ", completed " << tally.completed << "; next run short of a message "
       << tally.lost << ", with a message again " << tally.repeated << "\n";
  std::cout << grid.str();
}

INSTANTIATE_TEST_SUITE_P(Boards, FaultTableTest,
                         ::testing::Values(Board::kHudson, Board::kNewHudson, Board::kJam),
                         BoardTestName);

}  // namespace
}  // namespace zok::testing
