// USERS.BBS held against the record layout written out by hand: every field the program
// reads or writes, at its offset and in its bytes, with no constant of the code in
// sight. A wrong offset in the code gives a wrong value here, whatever the other tests
// build their records from.

#include "users/user_record.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "users/user_file.h"

namespace zok {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;
using namespace std::string_literals;

constexpr std::size_t kRecord = 1016;
// Every byte no field sets: a read from a wrong place gives a value no row expects.
constexpr char kFill = '\xA5';

struct FieldRow {
  const char* field;
  std::size_t offset;  // in the record
  std::string bytes;   // as stored
  std::string value;   // as the program takes them
  std::function<std::string(const UserRecord&)> read;
  // How the program stores `value`; null for a field it only reads.
  std::function<void(UserRecord*)> write = nullptr;
};

std::string Num(long long value) { return std::to_string(value); }

// Distinct values in every numeric field, so that two fields swapped in the code read
// each other's value; the texts leave the filler behind their length.
const std::vector<FieldRow>& Rows() {
  static const std::vector<FieldRow> rows = {
      {"name", 0, "\x08John Doe", "John Doe", [](const UserRecord& r) { return r.name(); }},
      {"attribute, deleted", 434, "\x01", "1",
       [](const UserRecord& r) { return Num(r.deleted()); }},
      {"attribute, other bits", 434, "\xFE", "0",
       [](const UserRecord& r) { return Num(r.deleted()); }},
      {"messages", 448, "\x34\x12", "4660", [](const UserRecord& r) { return Num(r.messages()); }},
      {"security", 450, "\x2C\x01", "300", [](const UserRecord& r) { return Num(r.security()); },
       [](UserRecord* r) { r->set_security(300); }},
      {"calls", 456, "\xFE\xFF\xFF\xFF", "-2", [](const UserRecord& r) { return Num(r.calls()); }},
      {"uploadF", 460, "\x11\x00\x00\x00"s, "17",
       [](const UserRecord& r) { return Num(r.uploadF()); }},
      {"downloadF", 464, "\x22\x01\x00\x00"s, "290",
       [](const UserRecord& r) { return Num(r.downloadF()); }},
      {"uploadK", 468, "\x40\xE2\x01\x00"s, "123456",
       [](const UserRecord& r) { return Num(r.uploadK()); }},
      {"downloadK", 472, "\x15\xCD\x5B\x07", "123456789",
       [](const UserRecord& r) { return Num(r.downloadK()); }},
      {"firstDate", 887,
       "\x08"
       "03-07-94",
       "03-07-94", [](const UserRecord& r) { return r.firstDate(); }},
      {"subDate", 905,
       "\x08"
       "12-31-99",
       "12-31-99", [](const UserRecord& r) { return r.subDate(); },
       [](UserRecord* r) { r->set_subDate("12-31-99"); }},
  };
  return rows;
}

// A file of one record per row, record n at byte n * 1016: the filler everywhere, and
// row n's bytes at its offset in record n when `withFields`.
std::string UserFileImage(bool withFields) {
  const std::vector<FieldRow>& rows = Rows();
  std::string image(rows.size() * kRecord, kFill);
  if (withFields) {
    for (std::size_t n = 0; n < rows.size(); ++n) {
      image.replace(n * kRecord + rows[n].offset, rows[n].bytes.size(), rows[n].bytes);
    }
  }
  return image;
}

TEST(UserRecordLayoutTest, ReadsEveryFieldFromItsOffset) {
  ScratchDir dir;
  WriteBytes(dir / "USERS.BBS", UserFileImage(true));
  UserFile file;
  ASSERT_EQ(file.Open(dir.path() + "/"), kOk);
  for (const FieldRow& row : Rows()) {
    ASSERT_FALSE(file.AtEnd()) << row.field;
    const UserRecord* record = nullptr;
    ASSERT_EQ(file.ReadNext(&record), kOk) << row.field;
    EXPECT_EQ(row.read(*record), row.value) << row.field << " at " << row.offset;
  }
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(file.Close(), kOk);
}

// The fields the program changes land at their offsets in their own record, and not
// one other byte of the file moves: the length bytes' tails included.
TEST(UserRecordLayoutTest, WritesEveryFieldItChangesToItsOffset) {
  ScratchDir dir;
  const std::string path = dir / "USERS.BBS";
  WriteBytes(path, UserFileImage(false));
  std::string expected = UserFileImage(false);

  UserFile file;
  ASSERT_EQ(file.Open(dir.path() + "/"), kOk);
  std::uint32_t n = 0;
  for (const FieldRow& row : Rows()) {
    const UserRecord* read = nullptr;
    ASSERT_EQ(file.ReadNext(&read), kOk) << row.field;
    if (row.write) {
      UserRecord changed = *read;
      row.write(&changed);
      ASSERT_EQ(file.WriteBack(n, changed), kOk) << row.field;
      expected.replace(n * kRecord + row.offset, row.bytes.size(), row.bytes);
    }
    ++n;
  }
  ASSERT_EQ(file.Close(), kOk);
  const std::string stored = ReadBytes(path);
  ASSERT_EQ(stored.size(), expected.size());
  for (std::size_t at = 0; at < stored.size(); ++at) {
    ASSERT_EQ(stored[at], expected[at]) << "record " << at / kRecord << ", offset " << at % kRecord;
  }
}

}  // namespace
}  // namespace zok
