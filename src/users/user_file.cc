#include "users/user_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "support/console.h"
#include "support/error_text.h"
#include "support/platform.h"

namespace zok {

namespace {

// A sequential pass reads 128 records (127 KiB) at a time, which makes it cost no more
// than reading the file: a buffer that size stays in the processor's cache between the
// read and the look at its records, where a megabyte does not and is measurably slower.
// Behind a write-back the read-ahead starts small again and doubles from there: the
// records right behind a change are read fresh, and a run that changes every tenth user
// does not read the whole buffer again for each change.
constexpr std::size_t kMaxReadAheadRecords = 128;
constexpr std::size_t kMinReadAheadRecords = 16;

std::int64_t OffsetOf(std::uint32_t number) {
  return static_cast<std::int64_t>(number) * static_cast<std::int64_t>(users_bbs::kRecordSize);
}

// Whether record `number` is among the `count` records read ahead from `first` on.
bool Buffered(std::uint32_t number, std::uint32_t first, std::size_t count) {
  return number >= first && number - first < count;
}

}  // namespace

Outcome ReportOpenError(std::string_view fileName, std::string_view path, ErrorCode code) {
  std::string line = " Error opening " + std::string(fileName) + " - ";
  line += code == kFileNotFound ? "File not found." : " error " + std::to_string(code);
  ConsoleStatus(line);
  DiagnoseFile("Error opening", path, ReasonWithCode(code));
  return Outcome::Exit(1);
}

ErrorCode UserFile::Open(std::string_view rapath, bool readOnly) {
  path_ = std::string(rapath) + std::string(kUserFileName);
  next_ = 0;
  aheadCount_ = 0;
  written_ = false;
  aheadRecords_ = kMaxReadAheadRecords;
  return Platform::Get().OpenFile(path_, readOnly ? OpenMode::kReadOnly : OpenMode::kReadWrite,
                                  &file_);
}

bool UserFile::AtEnd() {
  // A record read ahead is there. Past what we hold, reading on tells whether others
  // appended as well as the size would, and the read is wanted anyway: the file is
  // never asked its size.
  if (Buffered(next_, aheadFirst_, aheadCount_)) return false;
  // A failed read is answered by the ReadNext that follows, never read again: a second
  // try that works would hide the failure.
  aheadError_ = ReadAhead();
  if (aheadError_ != kOk) return false;
  return aheadCount_ == 0 && !aheadPartial_;
}

ErrorCode UserFile::ReadNext(const UserRecord** record) {
  if (aheadError_ != kOk) return std::exchange(aheadError_, kOk);
  if (!Buffered(next_, aheadFirst_, aheadCount_)) {
    if (const ErrorCode code = ReadAhead(); code != kOk) return code;
    if (aheadCount_ == 0) return kShortRead;
  }
  *record = &ahead_[next_ - aheadFirst_];
  ++next_;
  return kOk;
}

ErrorCode UserFile::ReadAhead() {
  // Sized once: growing a vector zero-fills it, which would cost as much as the read.
  ahead_.resize(kMaxReadAheadRecords);
  aheadCount_ = 0;
  aheadPartial_ = false;
  std::size_t got = 0;
  const ErrorCode code =
      file_.ReadAt(OffsetOf(next_), ahead_.data(), aheadRecords_ * users_bbs::kRecordSize, &got);
  if (code != kOk) return code;
  aheadFirst_ = next_;
  aheadCount_ = got / users_bbs::kRecordSize;
  aheadPartial_ = got % users_bbs::kRecordSize != 0;
  aheadRecords_ = std::min(aheadRecords_ * 2, kMaxReadAheadRecords);
  return kOk;
}

ErrorCode UserFile::ReadRecord(std::uint32_t number, UserRecord* record, bool* present) {
  std::size_t got = 0;
  const ErrorCode code =
      file_.ReadAt(OffsetOf(number), record->bytes.data(), users_bbs::kRecordSize, &got);
  *present = code == kOk && got > 0;
  if (code != kOk || got == 0) return code;
  if (got != users_bbs::kRecordSize) return kShortRead;
  onDisk_ = *record;
  onDiskNumber_ = number;
  return kOk;
}

ErrorCode UserFile::WriteBack(std::uint32_t number, const UserRecord& record) {
  written_ = true;
  if (Buffered(number, aheadFirst_, aheadCount_)) {
    onDisk_ = ahead_[number - aheadFirst_];
    onDiskNumber_ = number;
  }
  aheadCount_ = 0;
  aheadRecords_ = kMinReadAheadRecords;
  next_ = number + 1;
  const ErrorCode code = file_.WriteAt(OffsetOf(number), record.bytes.data(), users_bbs::kRecordSize);
  if (code == kOk) {
    onDisk_ = record;
    onDiskNumber_ = number;
  } else if (onDiskNumber_ == number) {
    // A write cut short (a full disk, a file-size limit) can place the record's first
    // bytes and not the rest. The bytes it had go back the same way, so the record is
    // whole again: the old one.
    (void)file_.WriteAt(OffsetOf(number), onDisk_.bytes.data(), users_bbs::kRecordSize);
  }
  return code;
}

ErrorCode UserFile::Close() {
  const ErrorCode committed = std::exchange(written_, false) ? file_.Sync() : kOk;
  return FirstFailure(committed, file_.Close());
}

}  // namespace zok
