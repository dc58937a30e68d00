// USERS.BBS, opened shared with the BBS's nodes, walked from the first record to the
// last once per run, with changed records written back in place.
//
// Record numbers are 32-bit, so a file of more than 65536 records is processed whole.
// No record lock is taken: a write-back rewrites all 1016 bytes of the record.

#ifndef ZOK_USERS_USER_FILE_H_
#define ZOK_USERS_USER_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error_code.h"
#include "support/outcome.h"
#include "support/platform.h"
#include "users/user_record.h"

namespace zok {

inline constexpr std::string_view kUserFileName = "USERS.BBS";

/// The console line for a file that cannot be opened ("File not found." for code 2,
/// " error " and the code otherwise), and exit code 1. Nothing is logged. Standard
/// error gets the full path and the reason in words.
Outcome ReportOpenError(std::string_view fileName, std::string_view path, ErrorCode code);

class UserFile {
 public:
  UserFile() = default;
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;

  /// Opens rapath (ending in "\") followed by USERS.BBS for reading and writing, or
  /// for reading only when `readOnly` (WriteBack then fails).
  [[nodiscard]] ErrorCode Open(std::string_view rapath, bool readOnly = false);
  /// The read position is at or beyond the end of the file (not after a read error,
  /// which the next ReadNext reports).
  [[nodiscard]] bool AtEnd();
  /// Reads the next record; a last record shorter than 1016 bytes answers 100.
  /// *record points at it inside the read-ahead buffer until the next ReadNext or
  /// WriteBack: a pass that only looks at a record never copies it.
  [[nodiscard]] ErrorCode ReadNext(const UserRecord** record);
  /// Reads record `number` afresh from the file, not from what was read ahead: what
  /// a node wrote to it since is there. *present is false, and the answer 0, when the
  /// file now ends before the record (a packer made it shorter); a record the file
  /// holds only part of answers 100.
  [[nodiscard]] ErrorCode ReadRecord(std::uint32_t number, UserRecord* record, bool* present);
  /// Writes the record to its place `number` (from 0); reading goes on behind it.
  [[nodiscard]] ErrorCode WriteBack(std::uint32_t number, const UserRecord& record);
  /// Commits the records written back, when there are any, and closes the file: the
  /// writes of a pass are durable before the run removes the journal that announced
  /// them.
  [[nodiscard]] ErrorCode Close();

  const std::string& path() const { return path_; }

 private:
  // Reads up to aheadRecords_ records from record next_ on into ahead_.
  [[nodiscard]] ErrorCode ReadAhead();

  std::string path_;
  File file_;
  std::uint32_t next_ = 0;  // number of the record ReadNext reads
  // Records read ahead, from record aheadFirst_ on. Dropped at every write-back, so a
  // record we change was read only just before, never minutes earlier.
  std::vector<UserRecord> ahead_;
  std::size_t aheadCount_ = 0;  // records of ahead_ that were read; ahead_ keeps its size
  std::uint32_t aheadFirst_ = 0;
  bool aheadPartial_ = false;     // the last read ended inside a record
  ErrorCode aheadError_ = kOk;    // a read AtEnd made failed; ReadNext answers it
  std::size_t aheadRecords_ = 0;  // records the next read asks for

  // The bytes record onDiskNumber_ has in the file (as read or as last written), to
  // put back when a write of it fails halfway; -1 when none is known.
  UserRecord onDisk_;
  std::int64_t onDiskNumber_ = -1;
  bool written_ = false;  // a write-back since the open, not yet committed
};

}  // namespace zok

#endif  // ZOK_USERS_USER_FILE_H_
