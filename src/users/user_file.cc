#include "users/user_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "support/console.h"
#include "support/error_text.h"
#include "support/platform.h"

namespace zok {

namespace {

// Enough to make a sequential pass cost little more than reading the file.
constexpr std::size_t kReadAheadRecords = 128;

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
  return Platform::Get().OpenFile(path_, readOnly ? OpenMode::kReadOnly : OpenMode::kReadWrite,
                                  &file_);
}

bool UserFile::AtEnd() {
  // A record read ahead is there; asking the system once per record would cost more
  // than reading the file. Past what we hold, the size tells whether others appended.
  if (Buffered(next_, aheadFirst_, aheadCount_)) return false;
  std::int64_t size;
  if (file_.Size(&size) != kOk) return false;
  return OffsetOf(next_) >= size;
}

ErrorCode UserFile::ReadNext(const UserRecord** record) {
  if (!Buffered(next_, aheadFirst_, aheadCount_)) {
    // Sized once: growing a vector zero-fills it, which would cost as much as the read.
    ahead_.resize(kReadAheadRecords);
    aheadCount_ = 0;
    std::size_t got = 0;
    const ErrorCode code =
        file_.ReadAt(OffsetOf(next_), ahead_.data(), ahead_.size() * users_bbs::kRecordSize, &got);
    if (code != kOk) return code;
    aheadFirst_ = next_;
    aheadCount_ = got / users_bbs::kRecordSize;
    if (aheadCount_ == 0) return kShortRead;
  }
  *record = &ahead_[next_ - aheadFirst_];
  ++next_;
  return kOk;
}

ErrorCode UserFile::WriteBack(std::uint32_t number, const UserRecord& record) {
  if (Buffered(number, aheadFirst_, aheadCount_)) {
    onDisk_ = ahead_[number - aheadFirst_];
    onDiskNumber_ = number;
  }
  aheadCount_ = 0;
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

ErrorCode UserFile::Close() { return file_.Close(); }

}  // namespace zok
