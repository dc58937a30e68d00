/*
 * Tests the colour and fallback helpers against byte tables, then ScreenFileSet: its names, the
 * exact bytes each operation writes to each form, and its fault handling. The fault fixture builds
 * a ScopedPlatform from a testing::RunPlatform. The tests read back from it the new files made,
 * each rename with its destination, and the pauses, and they make chosen calls fail. Most fault
 * tests end by checking that the directory holds only the three screens, so that no new file is
 * left behind.
 */
#include "support/screen_file_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "run_platform.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

using namespace std::string_literals;

// Example 0x43: background 4 becomes ";41" and foreground 3 becomes ";36", since the tables swap
// bits 0 and 2 of a colour number (100 to 001, 011 to 110).
TEST(AnsiColorSequenceTest, BuildsResetBlinkBackgroundBrightForeground) {
  const std::map<int, std::string> kCases = {
      {0x1E, "\x1b[0;44;1;33m"},    // bright brown on blue
      {0x0B, "\x1b[0;1;36m"},       // bright cyan on black
      {0x07, "\x1b[0;37m"},         // grey on black
      {0x00, "\x1b[0;30m"},         // black on black still names its foreground
      {0x08, "\x1b[0;1;30m"},       // bright black
      {0xCF, "\x1b[0;5;41;1;37m"},  // blink, red background, bright white
      {0x80, "\x1b[0;5;30m"},       // blink alone
      // Every background and foreground number once, PC order to ANSI order.
      {0x21, "\x1b[0;42;34m"},
      {0x32, "\x1b[0;46;32m"},
      {0x43, "\x1b[0;41;36m"},
      {0x54, "\x1b[0;45;31m"},
      {0x65, "\x1b[0;43;35m"},
      {0x76, "\x1b[0;47;33m"},
      {0x17, "\x1b[0;44;37m"},
      {0xFF, "\x1b[0;5;47;1;37m"},
  };
  for (const auto& [attribute, expected] : kCases) {
    EXPECT_EQ(AnsiColorSequence(static_cast<std::uint8_t>(attribute)), expected)
        << "attribute " << std::hex << attribute;
  }
}

TEST(AsciiFallbackTest, MapsEachByteClass) {
  struct Case {
    unsigned char byte;
    char expected;
  };
  // The cases sit on each edge of the ranges (7F/80, B3/B4, B9/BA/BB, C3/C4/C5, CC/CD/CE, DA/DB),
  // where a byte's class changes.
  const Case kCases[] = {
      {0x00, 0x00}, {0x01, 0x01}, {0x0C, 0x0C}, {'A', 'A'},  {0x7F, 0x7F},  // unchanged
      {0x80, '*'},  {0xB0, '*'},  {0xB2, '*'},                              // not lines
      {0xB3, '|'},  {0xBA, '|'},                                            // vertical lines
      {0xC4, '-'},  {0xCD, '-'},                                            // horizontal lines
      {0xB4, '+'},  {0xB9, '+'},  {0xBB, '+'},  {0xC3, '+'}, {0xC5, '+'},   // corners, tees
      {0xCC, '+'},  {0xCE, '+'},  {0xDA, '+'},                              // and crosses
      {0xDB, '*'},  {0xE1, '*'},  {0xFE, '*'},  {0xFF, '*'},                // blocks, letters
  };
  std::string input;
  std::string expected;
  for (const Case& c : kCases) {
    input += static_cast<char>(c.byte);
    expected += c.expected;
    // Each byte is checked alone, then all together below, which shows that no byte's result
    // depends on its neighbours.
    EXPECT_EQ(AsciiFallback(std::string(1, static_cast<char>(c.byte))), std::string(1, c.expected))
        << "byte " << std::hex << int{c.byte};
  }
  EXPECT_EQ(AsciiFallback(input), expected);
}

TEST(ScreenFileSetTest, NamesTheThreeFilesAfterTheBaseName) {
  // No Open, so no file is made; only the names and the active flags are checked.
  ScreenFileSet screen;
  screen.Init();
  screen.SetBaseName("C:\\RA\\TXT\\USERSTAT");
  screen.DropUnnamed();
  EXPECT_EQ(screen.fileName(ScreenFileSet::kAscii), "C:\\RA\\TXT\\USERSTAT.ASC");
  EXPECT_EQ(screen.fileName(ScreenFileSet::kAnsi), "C:\\RA\\TXT\\USERSTAT.ANS");
  EXPECT_EQ(screen.fileName(ScreenFileSet::kAvatar), "C:\\RA\\TXT\\USERSTAT.AVT");
  for (std::size_t output : {ScreenFileSet::kAscii, ScreenFileSet::kAnsi, ScreenFileSet::kAvatar}) {
    EXPECT_TRUE(screen.active(output));
  }
}

TEST(ScreenFileSetTest, WritesEachOperationAsTheBytesOfEachForm) {
  ScratchDir dir;
  // An older, longer screen is replaced, not overwritten in place.
  WriteBytes(dir / "SCREEN.ANS", std::string(500, 'x'));

  ScreenFileSet screen;
  screen.Init();
  screen.SetBaseName(dir / "SCREEN");
  screen.DropUnnamed();
  ASSERT_EQ(screen.Open(), kOk);
  ASSERT_EQ(screen.ClearScreen(), kOk);
  // Attribute 0 puts a zero byte into the Avatar stream, checked below.
  ASSERT_EQ(screen.SetColor(0x00), kOk);
  ASSERT_EQ(screen.Write("a\x01"), kOk);
  ASSERT_EQ(screen.SetColor(0x1E), kOk);
  // In ASCII, C9 and BB become "+", CD becomes "-", B3 becomes "|" and FE becomes "*"; ANSI and
  // Avatar keep the raw bytes.
  ASSERT_EQ(screen.WriteLine("\xC9\xCD\xCD\xBB \xB3\xFE"), kOk);
  ASSERT_EQ(screen.Write("b"), kOk);
  ASSERT_EQ(screen.ClearLineEnd(), kOk);
  ASSERT_EQ(screen.WriteLine(""), kOk);
  ASSERT_EQ(screen.ResetColor(), kOk);
  ASSERT_EQ(screen.Close(), kOk);

  // ASCII gets no colour: both SetColor calls leave nothing, and ClearLineEnd and ResetColor give
  // a bare CR LF.
  EXPECT_EQ(ReadBytes(dir / "SCREEN.ASC"),
            "\x0C\r\n"
            "a\x01"
            "+--+ |*\r\n"
            "b\r\n"
            "\r\n"
            "\r\n");
  // SCREEN.ANS held 500 bytes before; the exact match shows that none of them trail the new
  // contents.
  EXPECT_EQ(ReadBytes(dir / "SCREEN.ANS"),
            "\x1b[0;40m\x1b[2J\r\n"
            "\x1b[0;30m"
            "a\x01"
            "\x1b[0;44;1;33m"
            "\xC9\xCD\xCD\xBB \xB3\xFE\r\n"
            "b\x1b[K\r\n"
            "\r\n"
            "\x1b[0m\r\n");
  // The s suffix builds a std::string from the full literal; as a plain char pointer it would end
  // at the zero byte from SetColor(0x00).
  EXPECT_EQ(ReadBytes(dir / "SCREEN.AVT"),
            "\x0C\x16\x01\x07\r\n"
            "\x16\x01\x00"
            "a\x01"
            "\x16\x01\x1E"
            "\xC9\xCD\xCD\xBB \xB3\xFE\r\n"
            "b\x16\x07\r\n"
            "\r\n"
            "\x16\x01\x07\r\n"s);
}

// Each old screen holds its own extension, so a screen put under the wrong name would show.
class ScreenFileSetFaultTest : public ::testing::Test {
 protected:
  ScreenFileSetFaultTest() : scoped_(platform_) {
    for (const char* extension : {".ASC", ".ANS", ".AVT"}) {
      WriteBytes(base_ + extension, std::string("old screen ") + extension);
    }
    screen_.Init();
    screen_.SetBaseName(base_);
    screen_.DropUnnamed();
  }

  std::vector<std::string> RenamedTo() const {
    std::vector<std::string> targets;
    for (const auto& [from, to] : platform_.renamed) targets.push_back(to);
    return targets;
  }
  // The directory holds the three screens and nothing else: no new file is left.
  void ExpectOnlyTheScreens() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"STATS.ANS", "STATS.ASC", "STATS.AVT"}));
  }
  void ExpectOldScreens() const {
    for (const char* extension : {".ASC", ".ANS", ".AVT"}) {
      EXPECT_EQ(ReadBytes(base_ + extension), std::string("old screen ") + extension);
    }
    ExpectOnlyTheScreens();
  }

  // dir_ is declared before base_, which is built from it, and platform_ before scoped_. Members
  // are destroyed in reverse, so screen_ goes first and removes its new files while scoped_ and
  // platform_ still exist.
  ScratchDir dir_;
  const std::string base_ = dir_ / "STATS";
  testing::RunPlatform platform_;
  ScopedPlatform scoped_;
  ScreenFileSet screen_;
};

TEST_F(ScreenFileSetFaultTest, WritesNewFilesAndRenamesThemIntoPlaceWhenWhole) {
  ASSERT_EQ(screen_.Open(), kOk);
  ASSERT_EQ(screen_.WriteLine("new"), kOk);
  // Open made one new file per active output, three in all.
  ASSERT_EQ(platform_.made.size(), 3u);
  // Until Close, callers still see the old screens.
  for (const char* extension : {".ASC", ".ANS", ".AVT"}) {
    EXPECT_EQ(ReadBytes(base_ + extension), std::string("old screen ") + extension);
  }
  ASSERT_EQ(screen_.Close(), kOk);
  // Made Avatar, ANSI, ASCII; placed ASCII, ANSI, Avatar.
  EXPECT_EQ(RenamedTo(), (std::vector<std::string>{base_ + ".ASC", base_ + ".ANS", base_ + ".AVT"}));
  // Open makes Avatar's file first, so made[2] is the ASCII file that Close places first.
  EXPECT_EQ(platform_.renamed[0].first, platform_.made[2]);
  EXPECT_EQ(platform_.renamed[2].first, platform_.made[0]);
  for (const char* extension : {".ASC", ".ANS", ".AVT"}) {
    EXPECT_EQ(ReadBytes(base_ + extension), "new\r\n");
  }
  // No rename was refused, so Place never slept.
  EXPECT_TRUE(platform_.pauses.empty());
  ExpectOnlyTheScreens();
}

TEST_F(ScreenFileSetFaultTest, RetriesARefusedRenameEveryHalfSecond) {
  ASSERT_EQ(screen_.Open(), kOk);
  // Only three renames are refused, so the fourth ASCII attempt succeeds and nothing fails after
  // it.
  platform_.Fail(testing::PlatformCall::kRename, "*", kAccessDenied).times = 3;
  ASSERT_EQ(screen_.Close(), kOk);
  EXPECT_EQ(platform_.pauses, std::vector<int>(3, 500));
  // Four attempts at the ASCII file, then one each for the others.
  EXPECT_EQ(RenamedTo(), (std::vector<std::string>{base_ + ".ASC", base_ + ".ASC", base_ + ".ASC",
                                                   base_ + ".ASC", base_ + ".ANS", base_ + ".AVT"}));
  // Nothing was written after Open, yet the empty screen still replaces the old one.
  EXPECT_EQ(ReadBytes(base_ + ".AVT"), "");
  ExpectOnlyTheScreens();
}

TEST_F(ScreenFileSetFaultTest, GivesUpAfterAMinuteOfRefusedRenames) {
  ASSERT_EQ(screen_.Open(), kOk);
  (void)platform_.Fail(testing::PlatformCall::kRename, "*", kAccessDenied);
  EXPECT_EQ(screen_.Close(), kAccessDenied);
  // A pause comes before every attempt but the first: 120 attempts and 119 pauses, about one
  // minute.
  EXPECT_EQ(platform_.renamed.size(), 120u);
  EXPECT_EQ(platform_.pauses, std::vector<int>(119, 500));
  // ASCII is placed first, so its failure is the one reported, and ANSI and Avatar are never
  // renamed.
  EXPECT_EQ(screen_.errorPath(), base_ + ".ASC");
  ExpectOldScreens();
}

// What no waiting can change stops at once: a directory or a FIFO where a screen
// goes, a directory where no new file can be made (a read-only file system).
TEST_F(ScreenFileSetFaultTest, RefusesAtOnceWhatCanNeverPass) {
  // Each case either puts a directory or a FIFO where one screen goes, or makes the new file's
  // open fail with createError.
  const struct {
    const char* what;
    const char* extension;  // replaced by a directory or a FIFO, or none
    bool fifo;
    ErrorCode createError;
  } kCases[] = {
      {"directory", ".ANS", false, kOk},
      {"FIFO", ".ASC", true, kOk},
      {"read-only file system", nullptr, false, kAccessDenied},
      {"missing directory", nullptr, false, kPathNotFound},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string base = dir / "STATS";
    for (const char* extension : {".ASC", ".ANS", ".AVT"}) {
      if (c.extension != nullptr && std::string(extension) == c.extension) {
        if (c.fifo) {
          // An owner-only FIFO, made with the POSIX call, stands where the ASCII screen goes.
          ASSERT_EQ(mkfifo((base + extension).c_str(), 0600), 0);
        } else {
          std::filesystem::create_directory(base + extension);
        }
      } else {
        WriteBytes(base + extension, "old");
      }
    }
    // Open makes Avatar's file first, so the injected failure names .AVT, as checked below.
    if (c.createError != kOk) {
      (void)platform_.Fail(testing::PlatformCall::kOpen, testing::kNewFile, c.createError);
    }
    ScreenFileSet screen;
    screen.Init();
    screen.SetBaseName(base);
    screen.DropUnnamed();
    const ErrorCode code = screen.Open();
    // ReplacementTarget refuses a directory or a FIFO with kAccessDenied before any wait, and
    // errorPath names that screen.
    EXPECT_EQ(code, c.createError != kOk ? c.createError : kAccessDenied);
    EXPECT_EQ(screen.errorPath(), base + (c.extension != nullptr ? c.extension : ".AVT"));
    EXPECT_TRUE(platform_.pauses.empty());
    screen.Init();  // a set used again drops what it made
    // Three entries show that Init removed the new files made before the failure: Avatar's for the
    // .ANS case, and Avatar's and ANSI's for the .ASC case.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              3);
    // Reset runs between cases because each case checks that no pause was made and injects its own
    // failure.
    platform_.Reset();
  }
}

TEST_F(ScreenFileSetFaultTest, AWriteErrorLeavesTheOldScreens) {
  ASSERT_EQ(screen_.Open(), kOk);
  (void)platform_.Fail(testing::PlatformCall::kWrite, "*", kDiskFull);
  // "short" plus CR LF is 7 bytes per output, far below 16384, so the write and its failure happen
  // in Close.
  ASSERT_EQ(screen_.WriteLine("short"), kOk);  // still gathered in memory
  EXPECT_EQ(screen_.Close(), kDiskFull);
  // Close finishes ASCII first, so the disk-full error names the ASCII screen; ANSI and Avatar are
  // still finished and closed.
  EXPECT_EQ(screen_.errorPath(), base_ + ".ASC");
  // A failed finish skips the whole placing loop.
  EXPECT_TRUE(platform_.renamed.empty());
  ExpectOldScreens();
}

TEST_F(ScreenFileSetFaultTest, ReportsAWriteErrorFromTheCallThatFlushes) {
  ASSERT_EQ(screen_.Open(), kOk);
  (void)platform_.Fail(testing::PlatformCall::kWrite, "*", kWriteFault);
  ErrorCode code = kOk;
  // Each line adds 202 bytes per output. The text of the 82nd line brings ASCII to 16562 bytes,
  // the first Put to reach 16384, and that flush fails.
  for (int i = 0; i < 1000 && code == kOk; ++i) code = screen_.WriteLine(std::string(200, 'x'));
  EXPECT_EQ(code, kWriteFault);
  // The failed flush kept ASCII's pending bytes, so Close flushes them again and gets the same
  // fault.
  EXPECT_EQ(screen_.Close(), kWriteFault);
  ExpectOldScreens();
}

TEST_F(ScreenFileSetFaultTest, ASetThatGoesUnclosedLeavesTheOldScreens) {
  {
    // Goes out of scope without Close, so only the destructor's Discard deals with the new files.
    ScreenFileSet stopped;
    stopped.Init();
    stopped.SetBaseName(base_);
    stopped.DropUnnamed();
    ASSERT_EQ(stopped.Open(), kOk);
    ASSERT_EQ(stopped.WriteLine(std::string(20000, 'x')), kOk);  // flushed into the new files
  }
  // The new files were written but never renamed, and ExpectOldScreens shows that they are gone.
  EXPECT_TRUE(platform_.renamed.empty());
  ExpectOldScreens();
}

TEST_F(ScreenFileSetFaultTest, AnOutputWithoutANameIsNeitherCreatedNorWritten) {
  ScreenFileSet unnamed;
  unnamed.Init();
  // Without SetBaseName every name is empty, so DropUnnamed makes all three outputs inactive and
  // every later call answers kOk without touching a file.
  unnamed.DropUnnamed();
  EXPECT_EQ(unnamed.Open(), kOk);
  EXPECT_EQ(unnamed.WriteLine("text"), kOk);
  EXPECT_EQ(unnamed.Close(), kOk);
  EXPECT_TRUE(platform_.made.empty());
  EXPECT_TRUE(platform_.renamed.empty());
}

}  // namespace
}  // namespace zok
