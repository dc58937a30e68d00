// A scratch BBS directory for whole-program tests: files in, ZOK run in it under a
// pinned clock, files and console out.

#ifndef ZOK_TESTS_BBS_FIXTURE_H_
#define ZOK_TESTS_BBS_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "run_platform.h"
#include "scratch_dir.h"
#include "users/user_record.h"

namespace zok::testing {

/// A user for a fixture USERS.BBS: the fields the program reads, every other byte
/// filled with a recognisable pattern so that a rewrite of a record shows.
struct TestUser {
  std::string name;
  std::uint16_t security = 10;
  std::int32_t calls = 0;
  std::int32_t uploadF = 0;
  std::int32_t uploadK = 0;
  std::int32_t downloadF = 0;
  std::int32_t downloadK = 0;
  std::uint16_t messages = 0;
  std::string firstDate = "01-01-90";
  bool deleted = false;
};

UserRecord MakeRecord(const TestUser& user);

/// The words of a command line as the shell splits it: blanks separate words, single
/// quotes keep everything, double quotes everything but a backslash before a backslash
/// or a double quote, and a backslash outside quotes keeps the next character.
std::vector<std::string> SplitWords(const std::string& line);

struct RunResult {
  int exitCode = -1;
  std::string output;   // standard output, as UTF-8
  std::string errors;   // standard error, as UTF-8
  std::string console;  // output followed by errors
};

/// The two kinds of message base a fixture board posts to.
enum class Base { kHudson, kJam };

class BbsFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  /// Path of `name` inside the scratch directory.
  std::string PathOf(const std::string& name) const;
  void WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;
  void WriteUsers(const std::vector<TestUser>& users) const;
  /// Every file under the scratch directory, by its relative path, with its bytes: a
  /// snapshot to compare whole after a run.
  std::map<std::string, std::string> Files() const;
  /// Empties the scratch directory (making it again when it is gone) and writes `files`
  /// back into it, as Files() gave them.
  void RestoreFiles(const std::map<std::string, std::string>& files) const;
  UserRecord ReadUser(std::size_t number) const;
  /// Readies the board for a message base of that kind and answers the zok.cfg lines
  /// that name it: Hudson board 7 in the BBS directory (made by the first message), or
  /// the JAM base jam/notes, made here empty.
  std::string UseBase(Base base) const;

  /// Runs ZOK in the scratch directory with the clock pinned to `when` ("YYYY-MM-DD
  /// hh:mm:ss", local time), as a fresh process started there with the command line
  /// `args` (split into words as the shell does) would. The run goes on inside the test
  /// process on a RunPlatform: pauses are counted, not waited, and the files it leaves
  /// open are closed after it.
  RunResult RunZok(const std::string& args = "",
                   const std::string& when = "1994-03-07 09:05:08") const;
  /// Runs the built zok as a process of its own, with `launcher` (a command and its
  /// arguments, such as "prlimit --fsize=4096" or "env NAME=VALUE") in front of it and
  /// SIGXFSZ ignored, so that a file-size limit makes a write fail instead of killing
  /// the run. The clock is pinned by the preloaded tests/shim/fixed_clock.c.
  RunResult RunZokVia(const std::string& launcher, const std::string& args = "",
                      const std::string& when = "1994-03-07 09:05:08") const;

  /// Runs ZOK inside the test process in the scratch directory on `platform`, which
  /// stands the clock still, catches the console and counts pauses instead of waiting.
  RunResult RunZokHere(RunPlatform& platform, const std::vector<std::string>& args = {}) const;

  ScratchDir scratch_;
  std::string dir_;  // scratch_.path()
};

}  // namespace zok::testing

#endif  // ZOK_TESTS_BBS_FIXTURE_H_
