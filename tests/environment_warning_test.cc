// The multinode decision against a network the platform reports, run in process with a
// platform that claims the current directory is on a network file system.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "run/run.h"
#include "run_platform.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok::testing {
namespace {

// Runs the program in process from a scratch directory holding zok.cfg and an empty USERS.BBS.
class EnvironmentWarningTest : public ::testing::Test {
 protected:
  // Saves the working directory before moving into the scratch directory, so that TearDown can
  // return to it.
  void SetUp() override {
    ASSERT_NE(::getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    WriteBytes(dir_ / "USERS.BBS", "");
  }
  void TearDown() override { ASSERT_EQ(::chdir(previous_), 0); }

  // Writes `config` as zok.cfg and installs a platform reporting "SMB" for the duration of the
  // run. The run must end 0, its console is shown if not, and the platform's output is returned.
  std::string Run(const std::string& config) {
    WriteBytes(dir_ / "zok.cfg", config);
    RunPlatform platform;
    platform.networkFileSystem = "SMB";
    ScopedPlatform scoped(platform);
    EXPECT_EQ(RunZok({}), 0) << platform.console;
    return platform.output;
  }

  ScratchDir dir_;
  // getcwd answers null when the path needs more than these 4096 bytes, which SetUp asserts
  // against.
  char previous_[4096];
};

TEST_F(EnvironmentWarningTest, NetworkWithoutMultinodeIsWarnedAbout) {
  const std::string console = Run("rapath .\\\r\nreport\r\n");
  EXPECT_NE(console.find("\xE2\x96\xA0 Warning: SMB running but multinode mode not enabled.\n"),
            std::string::npos)
      << console;
}

TEST_F(EnvironmentWarningTest, ConditionalMultinodeFollowsTheNetwork) {
  // With multinode_conditional the reported network turns multinode on, so there is no warning and
  // the settings report shows it.
  const std::string console = Run("rapath .\\\r\nreport\r\nmultinode_conditional\r\n");
  EXPECT_EQ(console.find("Warning"), std::string::npos) << console;
  EXPECT_NE(console.find("Settings: Multinode Allprocessing"), std::string::npos) << console;
}

TEST_F(EnvironmentWarningTest, MultinodeSilencesTheWarning) {
  const std::string console = Run("rapath .\\\r\nmultinode\r\n");
  EXPECT_EQ(console.find("Warning"), std::string::npos) << console;
}

}  // namespace
}  // namespace zok::testing
