#include "support/line_reader.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "run_platform.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok {
namespace {

using testing::ScratchDir;
using testing::WriteBytes;

using Lines = std::vector<std::string>;

Lines ReadAll(const std::string& path) {
  LineReader reader;
  Lines lines;
  if (reader.Open(path) != kOk) return lines;
  while (!reader.AtEnd()) {
    std::string line;
    if (reader.ReadLine(&line) != kOk) break;
    lines.push_back(line);
  }
  EXPECT_EQ(reader.Close(), kOk);
  return lines;
}

std::string Repeat(char c, std::size_t count) { return std::string(count, c); }

// Lines of 100 bytes and CR LF, followed by a line whose CR is the last byte of the
// first 4096-byte chunk and whose LF is the first byte of the next.
std::string AcrossChunks() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += Repeat('x', 100) + "\r\n";
  text += Repeat('y', 15) + "\r\nz";
  return text;
}

TEST(LineReaderTest, SplitsLines) {
  struct Case {
    const char* name;
    std::string text;
    Lines expected;
  };
  Lines acrossChunks(40, Repeat('x', 100));
  acrossChunks.push_back(Repeat('y', 15));
  acrossChunks.push_back("z");
  const Case kCases[] = {
      {"empty file", "", {}},
      {"CR", "one\rtwo\r", {"one", "two"}},
      {"LF", "one\ntwo\n", {"one", "two"}},
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"LF CR is two line ends", "one\n\rtwo", {"one", "", "two"}},
      {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"last line without end", "one\r\ntwo", {"one", "two"}},
      {"empty lines", "\r\n\r\nthree\r\n\n", {"", "", "three", ""}},
      {"Ctrl-Z mid-line", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},
      {"Ctrl-Z at a line start", "one\r\n\x1Atwo\r\n", {"one"}},
      {"long line cut", Repeat('L', 300) + "\r\nnext", {Repeat('L', 255), "next"}},
      {"255 bytes kept", Repeat('M', 255) + "\n", {Repeat('M', 255)}},
      {"blanks and high bytes kept", " a b \xFE\r\n", {" a b \xFE"}},
      {"CR LF across chunks", AcrossChunks(), acrossChunks},
      {"Ctrl-Z opens a chunk", Repeat('q', 4094) + "\r\n\x1A" + "after", {Repeat('q', 255)}},
      {"byte order mark skipped", "\xEF\xBB\xBFrapath .\r\n", {"rapath ."}},
      {"byte order mark alone", "\xEF\xBB\xBF", {}},
      {"byte order mark later kept",
       "a\r\n\xEF\xBB\xBF"
       "b",
       {"a",
        "\xEF\xBB\xBF"
        "b"}},
      {"byte order mark in the second chunk kept",
       Repeat('c', 4096) + "\xEF\xBB\xBF",
       {Repeat('c', 255)}},
  };
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const Case& c : kCases) {
    const std::string path = dir / "text.txt";
    WriteBytes(path, c.text);
    EXPECT_EQ(ReadAll(path), c.expected) << c.name;
  }
}

TEST(LineReaderTest, MissingFileEndsTheText) {
  ScratchDir dir;
  LineReader reader;
  EXPECT_EQ(reader.Open(dir / "missing.txt"), kFileNotFound);
  EXPECT_TRUE(reader.AtEnd());
  std::string line = "stale";
  EXPECT_EQ(reader.ReadLine(&line), kOk);
  EXPECT_EQ(line, "");
  EXPECT_EQ(reader.Close(), kOk);
}

// Reads of the text from `failFrom` on answer 30, read fault.
void FailReadsFrom(testing::RunPlatform* platform, std::int64_t failFrom) {
  platform->Fail(testing::PlatformCall::kRead, "*", kReadFault).fromOffset = failFrom;
}

TEST(LineReaderTest, ReadErrorIsReportedAndEndsTheText) {
  ScratchDir dir;
  const std::string path = dir / "text.txt";
  WriteBytes(path, Repeat('a', 5000) + "\r\nb\r\n");
  testing::RunPlatform platform;
  FailReadsFrom(&platform, 4096);
  ScopedPlatform install(platform);
  LineReader reader;
  ASSERT_EQ(reader.Open(path), kOk);
  std::string line;
  EXPECT_FALSE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine(&line), kReadFault);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(platform.reads["TEXT.TXT"], 2);  // one chunk at a time, not the whole file
  EXPECT_EQ(reader.Close(), kOk);
}

// A read that fails where a line would start is no end of the text: a loop that asks
// AtEnd before each line still meets the error, once, and then ends.
TEST(LineReaderTest, ReadErrorBeforeALineIsNotTheEnd) {
  const struct {
    std::string text;
    std::int64_t failFrom;
  } kCases[] = {
      {"first\r\n", 0},                             // the first read of the file
      {Repeat('a', 4094) + "\r\nnext\r\n", 4096},  // a line ends with the first chunk
      {Repeat('a', 5000) + "\r\n", 4096},          // within a line
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.failFrom);
    ScratchDir dir;
    const std::string path = dir / "text.txt";
    WriteBytes(path, c.text);
    testing::RunPlatform platform;
    FailReadsFrom(&platform, c.failFrom);
    ScopedPlatform install(platform);
    LineReader reader;
    ASSERT_EQ(reader.Open(path), kOk);
    std::vector<ErrorCode> answers;
    for (int guard = 0; guard < 10 && !reader.AtEnd(); ++guard) {
      std::string line;
      answers.push_back(reader.ReadLine(&line));
    }
    EXPECT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), kReadFault);
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(reader.Close(), kOk);
  }
}

TEST(LineReaderTest, ReopenStartsAfresh) {
  ScratchDir dir;
  WriteBytes(dir / "a.txt", "first\r\nsecond\r\n");
  WriteBytes(dir / "b.txt", "other\r\n");
  LineReader reader;
  std::string line;
  ASSERT_EQ(reader.Open(dir / "a.txt"), kOk);
  ASSERT_EQ(reader.ReadLine(&line), kOk);
  EXPECT_EQ(line, "first");
  ASSERT_EQ(reader.Open(dir.path() + "\\B.TXT"), kOk);
  ASSERT_EQ(reader.ReadLine(&line), kOk);
  EXPECT_EQ(line, "other");
  EXPECT_TRUE(reader.AtEnd());
}

}  // namespace
}  // namespace zok
