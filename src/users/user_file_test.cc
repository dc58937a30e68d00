/*
 * Tests UserFile against a USERS.BBS built in a scratch directory. Numbered puts each record's own
 * position in its calls field, and AppendRecords writes records raw to the file's end. The tests
 * then walk the file with AtEnd and ReadNext, checking that records come in order, that none is
 * missed and that written-back bytes are stored.
 */
#include "users/user_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "scratch_dir.h"

namespace zok {
namespace {

using testing::ScratchDir;

// A read's calls() then says which record it is, so a skipped or repeated record shows as a
// mismatch.
UserRecord Numbered(std::int32_t number) {
  UserRecord record;
  record.SetS32(users_bbs::kCalls, number);
  return record;
}

// Opened in append mode each time, so records land after whatever the file already holds, as
// another node's append would.
void AppendRecords(const std::string& path, std::int32_t from, std::int32_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  for (std::int32_t i = from; i < from + count; ++i) {
    const UserRecord record = Numbered(i);
    out.write(reinterpret_cast<const char*>(record.bytes.data()), users_bbs::kRecordSize);
  }
}

// More records than one read-ahead holds, a write-back in the middle, and records another
// node appends while the walk is on its last buffered records: every record is read once,
// in order, and the appended ones too.
TEST(UserFileTest, WalksEveryRecordIncludingThoseAppendedDuringTheWalk) {
  ScratchDir dir;
  const std::string path = dir / std::string(kUserFileName);
  constexpr std::int32_t kFirst = 300, kAppended = 2, kChanged = 150;
  AppendRecords(path, 0, kFirst);

  UserFile file;
  ASSERT_EQ(file.Open(dir.path() + "/"), kOk);
  std::int32_t expected = 0;
  while (!file.AtEnd()) {
    const UserRecord* read;
    ASSERT_EQ(file.ReadNext(&read), kOk) << "record " << expected;
    EXPECT_EQ(read->calls(), expected);
    if (expected == kChanged) {
      UserRecord record = *read;
      record.set_security(77);
      ASSERT_EQ(file.WriteBack(kChanged, record), kOk);
    }
    // At record 297, three before the end of the first 300, two records are appended. The walk
    // must still end at 302, so AtEnd has to see the grown file.
    if (expected == kFirst - 3) AppendRecords(path, kFirst, kAppended);
    ++expected;
  }
  EXPECT_EQ(expected, kFirst + kAppended);
  ASSERT_EQ(file.Close(), kOk);

  std::ifstream in(path, std::ios::binary);
  UserRecord stored;
  // The record is read straight from the file at offset 150 * kRecordSize after Close, not through
  // UserFile.
  in.seekg(static_cast<std::streamoff>(kChanged * users_bbs::kRecordSize));
  in.read(reinterpret_cast<char*>(stored.bytes.data()), users_bbs::kRecordSize);
  EXPECT_EQ(stored.security(), 77);
  EXPECT_EQ(stored.calls(), kChanged);
}

TEST(UserFileTest, ShortLastRecordAnswers100AfterTheWholeOnes) {
  ScratchDir dir;
  const std::string path = dir / std::string(kUserFileName);
  constexpr std::int32_t kWhole = 130;
  AppendRecords(path, 0, kWhole);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    // 500 bytes, less than one whole record, follow the 130 whole ones.
    out << std::string(500, 'x');
  }
  UserFile file;
  ASSERT_EQ(file.Open(dir.path() + "/"), kOk);
  const UserRecord* read;
  for (std::int32_t i = 0; i < kWhole; ++i) {
    ASSERT_FALSE(file.AtEnd());
    ASSERT_EQ(file.ReadNext(&read), kOk);
    EXPECT_EQ(read->calls(), i);
  }
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(file.ReadNext(&read), kShortRead);
}

}  // namespace
}  // namespace zok
