// The check asks whether the files a run writes can be written without touching them;
// root is refused nothing, so the refusals come through the platform layer's seam.

#include "run/check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_platform.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok {
namespace {

namespace fs = std::filesystem;

TEST(CheckWritableTest, FilesARunWritesAreAskedForWithoutBeingTouched) {
  testing::ScratchDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  testing::WriteBytes(dir / "zok.cfg",
                      "rapath .\\\r\nralog RA.LOG\r\nstatscrn STATS\r\nexclude 100\r\n"
                      "sublist lists\\subs.txt\r\n");
  testing::WriteBytes(dir / "USERS.BBS", "");
  testing::WriteBytes(dir / "RA.LOG", "old\r\n");
  fs::create_directories(dir / "lists");

  // Files that are there are asked for themselves; missing ones for their directory.
  testing::RunPlatform platform;
  platform.refusedWrites = {"RA.LOG", ".\\USERS.BBS", ".", "lists\\"};
  int exitCode;
  {
    ScopedPlatform scoped(platform);
    exitCode = CheckConfiguration(RunMode::kAllProcessing);
  }
  fs::current_path(previous);
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(
      platform.output,
      "problem: zok.cfg line 1: message base board 0 in .\\: the board is not 1 to 200 (code "
      "5001)\n"
      "problem: zok.cfg line 2: ralog RA.LOG: cannot be written: access denied (error 5)\n"
      "problem: zok.cfg line 1: .\\ZOK.LCK: the run lock cannot be opened: access denied "
      "(error 5)\n"
      "problem: zok.cfg line 1: .\\USERS.BBS: cannot be written: access denied (error 5)\n"
      "problem: zok.dat: cannot be created in .: access denied (error 5)\n"
      "problem: zok.cfg line 5: sublist lists\\subs.txt: its directory cannot be written: access "
      "denied (error 5)\n"
      "problem: zok.cfg line 3: statscrn STATS.ASC: cannot be created in .: access denied (error "
      "5)\n"
      "problem: zok.cfg line 3: statscrn STATS.ANS: cannot be created in .: access denied (error "
      "5)\n"
      "problem: zok.cfg line 3: statscrn STATS.AVT: cannot be created in .: access denied (error "
      "5)\n"
      "Checked: 9 problems, no notes.\n");
  EXPECT_EQ(testing::ReadBytes(dir / "RA.LOG"), "old\r\n");
  EXPECT_FALSE(fs::exists(dir / "zok.dat"));
  EXPECT_FALSE(fs::exists(dir / "STATS.ANS"));
}

// zok.dat and the screens are replaced by a new file renamed over them: one the run may
// not write in place (root's, say) is fine while the directory takes a new file.
TEST(CheckWritableTest, ReplacedFilesAreJudgedByTheirDirectory) {
  testing::ScratchDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  testing::WriteBytes(dir / "zok.cfg",
                      "rapath .\\\r\nstatscrn STATS\r\nexclude 100\r\nmsgboard 7\r\n");
  testing::WriteBytes(dir / "USERS.BBS", "");
  testing::WriteBytes(dir / "zok.dat", "94-03-06");
  for (const char* name : {"STATS.ASC", "STATS.ANS", "STATS.AVT"}) {
    testing::WriteBytes(dir / name, "old");
  }
  testing::RunPlatform platform;
  platform.refusedWrites = {"zok.dat", "STATS.ASC", "STATS.ANS", "STATS.AVT"};
  int exitCode;
  {
    ScopedPlatform scoped(platform);
    exitCode = CheckConfiguration(RunMode::kAllProcessing);
  }
  EXPECT_EQ(exitCode, 0) << platform.output;
  EXPECT_EQ(platform.output,
            "note: zok.cfg line 1: message base board 7 in .\\: not there yet; the first message "
            "of a run creates it\n"
            "Checked: no problems, 1 note.\n");

  // A directory that takes no new file stops the replacement.
  platform.refusedWrites = {"."};
  platform.output.clear();
  {
    ScopedPlatform scoped(platform);
    exitCode = CheckConfiguration(RunMode::kAllProcessing);
  }
  fs::current_path(previous);
  EXPECT_EQ(exitCode, 1);
  EXPECT_NE(platform.output.find("problem: zok.dat: cannot be replaced: its directory takes no "
                                 "new file: access denied (error 5)\n"),
            std::string::npos)
      << platform.output;
  EXPECT_EQ(testing::ReadBytes(dir / "zok.dat"), "94-03-06");
}

}  // namespace
}  // namespace zok
