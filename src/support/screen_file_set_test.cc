#include "support/screen_file_set.h"

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

using namespace std::string_literals;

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
    EXPECT_EQ(AsciiFallback(std::string(1, static_cast<char>(c.byte))), std::string(1, c.expected))
        << "byte " << std::hex << int{c.byte};
  }
  EXPECT_EQ(AsciiFallback(input), expected);
}

TEST(ScreenFileSetTest, NamesTheThreeFilesAfterTheBaseName) {
  ScreenFileSet screen;
  screen.Init();
  screen.SetBaseName("C:\\RA\\TXT\\USERSTAT");
  screen.DropUnnamed();
  EXPECT_EQ(screen.fileName(ScreenFileSet::kAscii), "C:\\RA\\TXT\\USERSTAT.ASC");
  EXPECT_EQ(screen.fileName(ScreenFileSet::kAnsi), "C:\\RA\\TXT\\USERSTAT.ANS");
  EXPECT_EQ(screen.fileName(ScreenFileSet::kAvatar), "C:\\RA\\TXT\\USERSTAT.AVT");
  for (int output : {ScreenFileSet::kAscii, ScreenFileSet::kAnsi, ScreenFileSet::kAvatar}) {
    EXPECT_TRUE(screen.active(output));
  }
}

TEST(ScreenFileSetTest, WritesEachOperationAsTheBytesOfEachForm) {
  ScratchDir dir;
  // An older, longer screen is emptied, not overwritten in place.
  WriteBytes(dir / "SCREEN.ANS", std::string(500, 'x'));

  ScreenFileSet screen;
  screen.Init();
  screen.SetBaseName(dir / "SCREEN");
  screen.DropUnnamed();
  ASSERT_EQ(screen.Open(), kOk);
  ASSERT_EQ(screen.ClearScreen(), kOk);
  ASSERT_EQ(screen.SetColor(0x00), kOk);
  ASSERT_EQ(screen.Write("a\x01"), kOk);
  ASSERT_EQ(screen.SetColor(0x1E), kOk);
  ASSERT_EQ(screen.WriteLine("\xC9\xCD\xCD\xBB \xB3\xFE"), kOk);
  ASSERT_EQ(screen.Write("b"), kOk);
  ASSERT_EQ(screen.ClearLineEnd(), kOk);
  ASSERT_EQ(screen.WriteLine(""), kOk);
  ASSERT_EQ(screen.ResetColor(), kOk);
  ASSERT_EQ(screen.Close(), kOk);

  EXPECT_EQ(ReadBytes(dir / "SCREEN.ASC"),
            "\x0C\r\n"
            "a\x01"
            "+--+ |*\r\n"
            "b\r\n"
            "\r\n"
            "\r\n");
  EXPECT_EQ(ReadBytes(dir / "SCREEN.ANS"),
            "\x1b[0;40m\x1b[2J\r\n"
            "\x1b[0;30m"
            "a\x01"
            "\x1b[0;44;1;33m"
            "\xC9\xCD\xCD\xBB \xB3\xFE\r\n"
            "b\x1b[K\r\n"
            "\r\n"
            "\x1b[0m\r\n");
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

// Records the files opened and closed, and the waits, over the real platform; can
// refuse creation or writing.
class RecordingPlatform : public PlatformWrapper {
 public:
  RecordingPlatform() : PlatformWrapper(RealPlatform()) {}

  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override {
    opened.emplace_back(path);
    EXPECT_EQ(mode, OpenMode::kCreate);
    if (openFailures > 0) {
      --openFailures;
      return openError;
    }
    const ErrorCode code = PlatformWrapper::Open(path, mode, fd);
    if (code == kOk) paths_[*fd] = std::string(path);
    return code;
  }
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override {
    if (writeError != kOk) return writeError;
    return PlatformWrapper::WriteAt(fd, offset, buffer, count);
  }
  ErrorCode Close(int fd) override {
    closed.push_back(paths_[fd]);
    return PlatformWrapper::Close(fd);
  }
  void SleepMs(int milliseconds) override { sleeps.push_back(milliseconds); }

  int openFailures = 0;
  ErrorCode openError = kAccessDenied;
  ErrorCode writeError = kOk;
  std::vector<std::string> opened;
  std::vector<std::string> closed;
  std::vector<int> sleeps;

 private:
  std::map<int, std::string> paths_;
};

class ScreenFileSetFaultTest : public ::testing::Test {
 protected:
  ScreenFileSetFaultTest() : scoped_(platform_) {
    screen_.Init();
    screen_.SetBaseName(base_);
    screen_.DropUnnamed();
  }

  ScratchDir dir_;
  const std::string base_ = dir_ / "STATS";
  RecordingPlatform platform_;
  ScopedPlatform scoped_;
  ScreenFileSet screen_;
};

TEST_F(ScreenFileSetFaultTest, OpensAvatarAnsiAsciiAndClosesInTheOtherOrder) {
  ASSERT_EQ(screen_.Open(), kOk);
  ASSERT_EQ(screen_.Close(), kOk);
  const std::vector<std::string> kOpenOrder = {base_ + ".AVT", base_ + ".ANS", base_ + ".ASC"};
  const std::vector<std::string> kCloseOrder = {base_ + ".ASC", base_ + ".ANS", base_ + ".AVT"};
  EXPECT_EQ(platform_.opened, kOpenOrder);
  EXPECT_EQ(platform_.closed, kCloseOrder);
  EXPECT_TRUE(platform_.sleeps.empty());
}

TEST_F(ScreenFileSetFaultTest, RetriesAccessDeniedEveryHalfSecond) {
  platform_.openFailures = 3;
  ASSERT_EQ(screen_.Open(), kOk);
  EXPECT_EQ(platform_.sleeps, std::vector<int>(3, 500));
  // Four attempts at the Avatar file, then one each for the others.
  const std::vector<std::string> kOpened = {base_ + ".AVT", base_ + ".AVT", base_ + ".AVT",
                                            base_ + ".AVT", base_ + ".ANS", base_ + ".ASC"};
  EXPECT_EQ(platform_.opened, kOpened);
  ASSERT_EQ(screen_.Close(), kOk);
}

TEST_F(ScreenFileSetFaultTest, GivesUpAfterAMinuteOfAccessDenied) {
  platform_.openFailures = 1000;
  EXPECT_EQ(screen_.Open(), kAccessDenied);
  EXPECT_EQ(platform_.opened.size(), 120u);
  EXPECT_EQ(platform_.sleeps, std::vector<int>(119, 500));
  EXPECT_EQ(screen_.errorPath(), base_ + ".AVT");
}

TEST_F(ScreenFileSetFaultTest, AnswersAnyOtherCreationErrorAtOnce) {
  platform_.openFailures = 1;
  platform_.openError = kPathNotFound;
  EXPECT_EQ(screen_.Open(), kPathNotFound);
  EXPECT_EQ(platform_.opened.size(), 1u);
  EXPECT_TRUE(platform_.sleeps.empty());
  EXPECT_EQ(screen_.errorPath(), base_ + ".AVT");
}

TEST_F(ScreenFileSetFaultTest, ReportsWriteErrorsAndStillClosesEveryFile) {
  ASSERT_EQ(screen_.Open(), kOk);
  platform_.writeError = kDiskFull;
  ASSERT_EQ(screen_.WriteLine("short"), kOk);  // still gathered in memory
  EXPECT_EQ(screen_.Close(), kDiskFull);
  EXPECT_EQ(screen_.errorPath(), base_ + ".ASC");
  EXPECT_EQ(platform_.closed.size(), 3u);
}

TEST_F(ScreenFileSetFaultTest, ReportsAWriteErrorFromTheCallThatFlushes) {
  ASSERT_EQ(screen_.Open(), kOk);
  platform_.writeError = kWriteFault;
  ErrorCode code = kOk;
  for (int i = 0; i < 1000 && code == kOk; ++i) code = screen_.WriteLine(std::string(200, 'x'));
  EXPECT_EQ(code, kWriteFault);
  EXPECT_EQ(screen_.Close(), kWriteFault);
}

TEST_F(ScreenFileSetFaultTest, AnOutputWithoutANameIsNeitherCreatedNorWritten) {
  ScreenFileSet unnamed;
  unnamed.Init();
  unnamed.DropUnnamed();
  EXPECT_EQ(unnamed.Open(), kOk);
  EXPECT_EQ(unnamed.WriteLine("text"), kOk);
  EXPECT_EQ(unnamed.Close(), kOk);
  EXPECT_TRUE(platform_.opened.empty());
  EXPECT_TRUE(platform_.closed.empty());
}

}  // namespace
}  // namespace zok
