// Power loss: a night's run is recorded change by change; then, for every point just
// before a commit, the end of the run and a seeded sample of points between, each state
// a power cut may leave the disk in is put in place and the next run started on it. The
// next run must end 0 and leave what one uninterrupted run leaves: every message exactly
// once (as a multiset of recipient, subject and text), every user record, zok.dat and the
// subscription list the same bytes, and the base whole and counted.
//
// The environment can widen the sweep (bench/crash_states.sh does): ZOK_CRASH_FILLERS
// more users on the board, ZOK_CRASH_BETWEEN points between commits, ZOK_CRASH_CAP states
// per point beyond the kill's and the total loss (0 for all), ZOK_CRASH_SEED.

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "crash_recorder.h"
#include "msgbase/base_check.h"
#include "night_board.h"

namespace zok::testing {
namespace {

int Knob(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// The boards and models whose states the program does not all survive yet: their
// counts are printed and the test is skipped, so that the suite stays green until the
// fix lands.
const std::set<std::pair<Board, CrashModel>> kStillFailing = {};

using Messages = std::map<std::string, int>;
using Snapshot = std::map<std::string, std::string>;

// Digits out, so that states failing for one reason at different places count as one.
std::string Shape(const std::string& text) {
  std::string shape;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      if (shape.empty() || shape.back() != '#') shape += '#';
    } else {
      shape += c;
    }
  }
  return shape;
}

struct Tally {
  int states = 0, failing = 0, lost = 0, twice = 0, inconsistent = 0, exitNotZero = 0,
      recordsWrong = 0, filesWrong = 0;
  // By the shape of the point and of what was lost, and how the next run failed: how
  // many states, and the first one in full.
  std::map<std::string, std::pair<int, std::string>> reasons;
};

class CrashStateTest : public NightBoardFixture,
                       public ::testing::WithParamInterface<std::tuple<Board, CrashModel>> {
 protected:
  // The base as checked by its record layouts, and its messages.
  basecheck::Report CheckBase(Messages* messages) const {
    basecheck::Report report;
    std::vector<basecheck::Found> found;
    if (board_ == Board::kJam) {
      basecheck::CheckJam(dir_ + "/jam/notes", &report, &found);
    } else {
      basecheck::CheckHudson(dir_, &report, &found);
    }
    for (const basecheck::Found& message : found) {
      ++(*messages)[message.to + "|" + message.subject + "|" + basecheck::Contents(message.text)];
    }
    return report;
  }

  // Runs the next ZOK on `state` and counts how it failed, if it did.
  void Check(const CrashState& state, const Snapshot& reference, const Messages& expected,
             Tally* tally) {
    RestoreFiles(state.files);
    RunPlatform next;
    const RunResult result = RunZokHere(next);
    next.CloseAll();
    Messages found;
    const basecheck::Report report = CheckBase(&found);
    const Snapshot after = Files();
    bool lost = false, twice = false;
    for (const auto& [key, count] : expected) lost = lost || found[key] < count;
    for (const auto& [key, count] : found) {
      const auto want = expected.find(key);
      twice = twice || count > (want == expected.end() ? 0 : want->second);
    }
    auto same = [&](const std::string& name) {
      const auto now = after.find(name);
      return now != after.end() && now->second == reference.at(name);
    };
    const bool recordsWrong = !same("USERS.BBS");
    const bool filesWrong = !same("zok.dat") || !same("subs.txt");
    std::string how;
    if (result.exitCode != 0) how += " exit " + std::to_string(result.exitCode) + ";";
    if (lost) how += " a message lost;";
    if (twice) how += " a message twice;";
    if (!report.ok()) how += " base " + report.Categories() + ";";
    if (recordsWrong) how += " USERS.BBS differs;";
    if (filesWrong) how += " zok.dat or the list differs;";
    ++tally->states;
    if (how.empty()) return;
    ++tally->failing;
    tally->lost += lost;
    tally->twice += twice;
    tally->inconsistent += !report.ok();
    tally->exitNotZero += result.exitCode != 0;
    tally->recordsWrong += recordsWrong;
    tally->filesWrong += filesWrong;
    auto& reason = tally->reasons[Shape(state.point) + ": " + Shape(state.cause) + " ->" + how];
    if (reason.first++ == 0) {
      std::string said;
      std::istringstream console(result.console);
      for (std::string line; std::getline(console, line);) {
        if (line.find("rror") != std::string::npos ||
            line.find("earlier run") != std::string::npos) {
          said += " [" + line + "]";
        }
      }
      std::string details = report.Details();
      std::replace(details.begin(), details.end(), '\n', ' ');
      reason.second = state.point + ": " + state.cause + " ->" + how +
                      (details.empty() ? "" : "\n      base: " + details) +
                      (said.empty() ? "" : "\n      said:" + said);
    }
  }
};

TEST_P(CrashStateTest, TheNextRunAfterAPowerCutEndsAsOneUninterruptedRun) {
  const auto [board, model] = GetParam();
  MakeBoard(board, Knob("ZOK_CRASH_FILLERS", 0));
  if (HasFatalFailure()) return;

  RunPlatform uninterrupted;
  RunResult result = RunZokHere(uninterrupted);
  uninterrupted.CloseAll();
  ASSERT_EQ(result.exitCode, 0) << result.console;
  const Snapshot reference = Files();
  Messages expected;
  ASSERT_TRUE(CheckBase(&expected).ok());

  RestoreFiles(before_);
  CrashRecorder recorder(dir_);
  result = RunZokHere(recorder);
  recorder.CloseAll();
  ASSERT_EQ(result.exitCode, 0) << result.console;

  std::mt19937 random(static_cast<std::mt19937::result_type>(Knob("ZOK_CRASH_SEED", 1)));
  std::vector<std::size_t> points = recorder.CommitPoints();
  std::uniform_int_distribution<std::size_t> anyStep(0, recorder.steps());
  for (int n = Knob("ZOK_CRASH_BETWEEN", 8); n > 0; --n) points.push_back(anyStep(random));
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());

  const auto cap = static_cast<std::size_t>(Knob("ZOK_CRASH_CAP", 3));
  Tally tally;
  std::set<std::map<std::string, std::string>> seen;
  for (const std::size_t at : points) {
    for (CrashState& state : recorder.StatesAt(at, model, &random, cap)) {
      if (!seen.insert(state.files).second) continue;
      Check(state, reference, expected, &tally);
    }
  }

  std::ostringstream out;
  out << "crash states | " << BoardName(board) << ", " << CrashModelName(model) << " | "
      << tally.states << " | " << tally.failing << " | " << tally.lost << " | " << tally.twice
      << " | " << tally.inconsistent << " | " << tally.exitNotZero << " | " << tally.recordsWrong
      << " | " << tally.filesWrong << " |\n"
      << "  (states | failing | lost | twice | base inconsistent | rerun exit != 0 | records "
         "wrong | zok.dat or list wrong; "
      << recorder.steps() << " changes recorded, " << points.size() << " points)\n";
  std::vector<std::pair<int, std::string>> reasons;
  for (const auto& [shape, reason] : tally.reasons) reasons.push_back(reason);
  std::sort(reasons.begin(), reasons.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [count, example] : reasons) out << "  " << count << " x " << example << "\n";
  std::cout << out.str();

  if (tally.failing > 0 && kStillFailing.contains({board, model})) {
    GTEST_SKIP() << "still failing, " << tally.failing << " of " << tally.states << " states";
  }
  if (tally.failing == 0 && kStillFailing.contains({board, model})) {
    GTEST_SKIP() << "passes now: take it off the list of boards still failing";
  }
  EXPECT_EQ(tally.failing, 0) << out.str();
}

std::string TestName(const ::testing::TestParamInfo<std::tuple<Board, CrashModel>>& info) {
  return BoardTestName({std::get<0>(info.param), info.index}) +
         (std::get<1>(info.param) == CrashModel::kOrdered ? "Ordered" : "PosixNames");
}

INSTANTIATE_TEST_SUITE_P(
    Boards, CrashStateTest,
    ::testing::Combine(::testing::Values(Board::kHudson, Board::kNewHudson, Board::kJam),
                       ::testing::Values(CrashModel::kOrdered, CrashModel::kPosixNames)),
    TestName);

}  // namespace
}  // namespace zok::testing
