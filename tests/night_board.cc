/*
 * Builds the board for the sweep tests. MakeBoard writes the configuration and texts, then runs
 * the program once on last night's clock with one old user. It puts tonight's users after that
 * user's record as that run left it. For the new Hudson board it removes the Hudson base files so
 * tonight's run must make them. before_ keeps the result, and AreaId names the base.
 */
#include "night_board.h"

#include <cstdio>
#include <filesystem>

#include "msgbase/hudson/hudson_format.h"

namespace zok::testing {
namespace {

constexpr DateTimeParts kLastNight{1994, 3, 6, 9, 5, 8, 0};

}  // namespace

const char* BoardName(Board board) {
  switch (board) {
    case Board::kHudson:
      return "Hudson";
    case Board::kNewHudson:
      return "new Hudson";
    case Board::kJam:
      return "JAM";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

std::string BoardTestName(const ::testing::TestParamInfo<Board>& board) {
  switch (board.param) {
    case Board::kHudson:
      return "Hudson";
    case Board::kNewHudson:
      return "NewHudson";
    case Board::kJam:
      return "Jam";
  }
  return "Unknown";
}

void NightBoardFixture::MakeBoard(Board board, int fillers) {
  board_ = board;
  // Both Hudson boards use the Hudson base; kNewHudson differs only by the removal below.
  const std::string area = UseBase(board == Board::kJam ? Base::kJam : Base::kHudson);
  WriteFile("zok.cfg", "rapath .\\\r\nralog RA.LOG\r\nreport\r\naddress 2:250/10\r\n" + area +
                           "callssubject Calls\r\ncallstext calls.txt\r\ncalls 10 200 20\r\n"
                           "hellosubject Hi\r\nhellotext hello.txt\r\nsubsubject Paid\r\n"
                           "subtext paid.txt\r\nstatscrn STATS\r\nsublist subs.txt\r\n");
  WriteFile("calls.txt", "Dear $firstname, level $tolevel.\r\n");
  WriteFile("hello.txt", "Welcome, $firstname.\r\n");
  WriteFile("paid.txt", "Thank you, $firstname: level $tolevel.\r\n");
  WriteUsers({{.name = "Old Timer", .calls = 250}});
  RunPlatform lastNight(kLastNight);
  const RunResult result = RunZokHere(lastNight);
  ASSERT_EQ(result.exitCode, 0) << result.console;

  // Read before WriteUsers replaces USERS.BBS, so the record keeps what last night's run wrote
  // into it.
  const UserRecord oldTimer = ReadUser(0);
  std::vector<TestUser> tonight = {{.name = "Caller One", .calls = 250},
                                   {.name = "Caller Two", .calls = 300},
                                   {.name = "New Member", .calls = 1, .firstDate = "03-06-94"},
                                   {.name = "Paying Member", .calls = 5}};
  for (int i = 1; i <= fillers; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Filler %04d", i);
    // Every tenth filler gets 250 calls; the rest get i % 150, so filler 7 has 7 and filler 155
    // has 5.
    tonight.push_back({.name = name, .calls = i % 10 == 0 ? 250 : i % 150});
  }
  WriteUsers(tonight);
  // Old Timer's record goes first, ahead of tonight's users.
  WriteFile("USERS.BBS", std::string(reinterpret_cast<const char*>(oldTimer.bytes.data()),
                                     oldTimer.bytes.size()) +
                             ReadFile("USERS.BBS"));
  WriteFile("subs.txt", "Paying Member /S50\r\n");
  if (board == Board::kNewHudson) {
    for (const char* name : {hudson::kInfoFileName, hudson::kHeaderFileName, hudson::kIndexFileName,
                             hudson::kToIndexFileName, hudson::kTextFileName}) {
      std::filesystem::remove(PathOf(name));
    }
  }
  before_ = Files();
}

std::string NightBoardFixture::AreaId() const {
  return board_ == Board::kJam ? "J" + dir_ + "/jam/notes" : "H007" + dir_ + "/";
}

}  // namespace zok::testing
