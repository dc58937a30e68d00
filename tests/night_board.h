// The board of the whole-program sweeps: one that ran last night and tonight raises two
// callers, greets a new one and applies a paid subscription, with its base a Hudson one
// that is there, a Hudson one the run must make, or a JAM one.

#ifndef ZOK_TESTS_NIGHT_BOARD_H_
#define ZOK_TESTS_NIGHT_BOARD_H_

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "bbs_fixture.h"

namespace zok::testing {

// A Hudson base that is there, one the run must make (none yet), and a JAM base.
enum class Board { kHudson, kNewHudson, kJam };

const char* BoardName(Board board);
/// The name of a test of `board`, for INSTANTIATE_TEST_SUITE_P.
std::string BoardTestName(const ::testing::TestParamInfo<Board>& board);

class NightBoardFixture : public BbsFixture {
 protected:
  /// Makes the board in the scratch directory; `fillers` more users after the four of
  /// tonight, every tenth of whom the calls rule raises. before_ holds its files.
  void MakeBoard(Board board, int fillers = 0);
  /// The area identifier of the board's base.
  std::string AreaId() const;

  Board board_ = Board::kHudson;
  std::map<std::string, std::string> before_;
};

}  // namespace zok::testing

#endif  // ZOK_TESTS_NIGHT_BOARD_H_
