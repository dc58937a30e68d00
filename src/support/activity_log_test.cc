/*
 * Tests ActivityLog against a fixed clock. They cover the lines each style writes to a new file,
 * appending after old text with a trailing Ctrl-Z mark cut off, keeping lines that another writer
 * appends meanwhile, cutting long text, blanking line breaks, and the error for a log that cannot
 * be created.
 */
#include "support/activity_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_platform.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok {
namespace {

class ActivityLogTest : public ::testing::Test {
 protected:
  std::string Path() const { return scratch_ / "LOG.TXT"; }
  std::string Read() const { return testing::ReadBytes(Path()); }
  void Write(const std::string& bytes) const { testing::WriteBytes(Path(), bytes); }
  // Opens in `style`, writes "Processing users", closes; answers the file.
  std::string RunLog(LogStyle style) {
    ActivityLog log;
    EXPECT_EQ(log.Open(Path(), style, true, true, "ZOK 1.10", "ZOK!"), kOk);
    EXPECT_EQ(log.Write("Processing users"), kOk);
    EXPECT_EQ(log.Close(), kOk);
    return Read();
  }

  testing::ScratchDir scratch_;
  // Declared after scratch_, so the directory already exists when its path is taken.
  const std::string dir_ = scratch_.path();
  // Monday 7 March 1994, 09:05:03.
  testing::RunPlatform clock_{testing::ParseRunTime("1994-03-07 09:05:03")};
  // Declared after clock_, which it installs as the platform for the test's lifetime, so every
  // Now() in ActivityLog answers the fixed time.
  ScopedPlatform scoped_{clock_};
};

TEST_F(ActivityLogTest, EveryStyleNewFile) {
  const struct {
    LogStyle style;
    const char* expected;
  } cases[] = {
      {LogStyle::kRemoteAccess,
       "> 09:05:03  System log created by ZOK 1.10\r\n\r\n"
       "----------  Mon 07 Mar 94, ZOK 1.10\r\n"
       "> 09:05:03  Processing users\r\n"},
      {LogStyle::kOpus,
       "> 07-Mar 09:05:03 ZOK! System log created by ZOK 1.10\r\n\r\n"
       "> 07-Mar 09:05:03 ZOK! Begin\r\n"
       "> 07-Mar 09:05:03 ZOK! Processing users\r\n"},
      {LogStyle::kDashedDate,
       "> 09:05:03  System log created by ZOK 1.10\r\n\r\n"
       "----------  07-Mar-1994\r\n"
       "> 09:05:03  ZOK 1.10 Activated\r\n"
       "> 09:05:03  Processing users\r\n"},
      {LogStyle::kBanner,
       "07-Mar-94 09:05  System log created by ZOK 1.10\r\n\r\n"
       "07-Mar-94 09:05  **************************************************\r\n"
       "07-Mar-94 09:05  Processing users\r\n"},
      {LogStyle::kOnline,
       "03/07/94 09:05  System log created by ZOK 1.10\r\n\r\n"
       "03/07/94 09:05  ZOK 1.10 ONLINE\r\n"
       "03/07/94 09:05  Processing users\r\n"},
  };
  for (const auto& c : cases) {
    // Each case starts without a file, so each one creates it and gets the creation line.
    std::filesystem::remove(Path());
    EXPECT_EQ(RunLog(c.style), c.expected) << static_cast<int>(c.style);
  }
}

TEST_F(ActivityLogTest, AppendsBehindTheOldTextAndItsEndMark) {
  const struct {
    std::string old;
    std::string kept;
  } cases[] = {
      {"old line\r\n", "old line\r\n"},
      {"old line\r\n\x1A", "old line\r\n"},
      {"old\r\n\x1A\x1A junk", "old\r\n"},
      // A mark further back than the last 128 bytes is text, not an end mark.
      {"a\x1A" + std::string(200, 'b'), "a\x1A" + std::string(200, 'b')},
  };
  for (const auto& c : cases) {
    // The file already exists here, so no creation line is written; the expected text begins with
    // the blank line.
    Write(c.old);
    EXPECT_EQ(RunLog(LogStyle::kRemoteAccess), c.kept +
                                                   "\r\n----------  Mon 07 Mar 94, ZOK 1.10\r\n"
                                                   "> 09:05:03  Processing users\r\n");
  }
}

// Our descriptor is opened for appending, so "second" lands after the other node's line and not
// over it.
TEST_F(ActivityLogTest, OtherWritersLinesAreNeverOverwritten) {
  ActivityLog log;
  ASSERT_EQ(log.Open(Path(), LogStyle::kRemoteAccess, false, false, "ZOK 1.10", "ZOK!"), kOk);
  ASSERT_EQ(log.Write("first"), kOk);
  // Another node appends while our log is open.
  std::ofstream(Path(), std::ios::binary | std::ios::app) << "> 09:05:04  node 2 line\r\n";
  ASSERT_EQ(log.Write("second"), kOk);
  ASSERT_EQ(log.Close(), kOk);
  EXPECT_EQ(Read(),
            "> 09:05:03  System log created by ZOK 1.10\r\n"
            "> 09:05:03  first\r\n"
            "> 09:05:04  node 2 line\r\n"
            "> 09:05:03  second\r\n");
}

TEST_F(ActivityLogTest, LongTextIsCutAndFieldsAreZeroFilled) {
  ActivityLog log;
  ASSERT_EQ(log.Open(Path(), LogStyle::kRemoteAccess, false, false, "ZOK 1.10", "ZOK!"), kOk);
  // The 300 bytes are cut to 255 before the time stamp is put in front.
  ASSERT_EQ(log.Write(std::string(300, 'x')), kOk);
  ASSERT_EQ(log.Close(), kOk);
  EXPECT_EQ(Read(), "> 09:05:03  System log created by ZOK 1.10\r\n> 09:05:03  " +
                        std::string(255, 'x') + "\r\n");
  // A single-digit hour, minute and second each come out zero-filled to two digits.
  EXPECT_EQ(log.FormatLine({2001, 1, 2, 3, 4, 5, 2}, "t"), "> 03:04:05  t");
}

TEST_F(ActivityLogTest, LineBreaksInsideATextBecomeBlanks) {
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {"Eve\r\nfake line", "Eve  fake line"},
      {"Eve\x1A rest", "Eve  rest"},
      {"Eve\nX", "Eve X"},
      // Other control characters are bytes of the text like any other.
      {"Eve\x1B[2J\x07", "Eve\x1B[2J\x07"},
  };
  ActivityLog log;
  ASSERT_EQ(log.Open(Path(), LogStyle::kOpus, false, false, "ZOK 1.10", "ZOK!"), kOk);
  std::string expected = "> 07-Mar 09:05:03 ZOK! System log created by ZOK 1.10\r\n";
  for (const auto& c : cases) {
    ASSERT_EQ(log.Write(c.text), kOk);
    expected += "> 07-Mar 09:05:03 ZOK! " + c.line + "\r\n";
  }
  ASSERT_EQ(log.Close(), kOk);
  EXPECT_EQ(Read(), expected);
}

TEST_F(ActivityLogTest, UncreatableLogIsAnError) {
  ActivityLog log;
  // Creating the file in a missing directory fails, and Stat finds no file there, so the path
  // error is returned as it is.
  EXPECT_EQ(
      log.Open(dir_ + "/missing/LOG.TXT", LogStyle::kRemoteAccess, true, true, "ZOK 1.10", "ZOK!"),
      kPathNotFound);
}

}  // namespace
}  // namespace zok
