#include "users/user_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "support/console.h"
#include "support/platform.h"

namespace zok {

namespace {

// Enough to make a sequential pass cost little more than reading the file.
constexpr std::size_t kReadAheadRecords = 64;

std::int64_t OffsetOf(std::uint32_t number) {
  return static_cast<std::int64_t>(number) * static_cast<std::int64_t>(kUserRecordSize);
}

}  // namespace

Outcome ReportOpenError(std::string_view fileName, ErrorCode code) {
  std::string line = " Error opening " + std::string(fileName) + " - ";
  line += code == kFileNotFound ? "File not found." : " error " + std::to_string(code);
  ConsoleStatus(line);
  return Outcome::Exit(1);
}

UserFile::~UserFile() {
  if (fd_ >= 0) (void)Platform::Get().Close(fd_);
}

ErrorCode UserFile::Open(std::string_view rapath) {
  path_ = std::string(rapath) + std::string(kUserFileName);
  next_ = 0;
  ahead_.clear();
  return Platform::Get().Open(path_, OpenMode::kReadWrite, &fd_);
}

bool UserFile::AtEnd() {
  std::int64_t size;
  if (Platform::Get().Size(fd_, &size) != kOk) return false;
  return OffsetOf(next_) >= size;
}

ErrorCode UserFile::ReadNext(UserRecord* record) {
  const std::size_t have = ahead_.size() / kUserRecordSize;
  if (next_ < aheadFirst_ || next_ >= aheadFirst_ + have) {
    ahead_.resize(kReadAheadRecords * kUserRecordSize);
    std::size_t got = 0;
    const ErrorCode code =
        Platform::Get().ReadAt(fd_, OffsetOf(next_), ahead_.data(), ahead_.size(), &got);
    if (code != kOk) {
      ahead_.clear();
      return code;
    }
    aheadFirst_ = next_;
    ahead_.resize(got - got % kUserRecordSize);
    if (ahead_.empty()) return kShortRead;
  }
  const std::size_t at = (next_ - aheadFirst_) * kUserRecordSize;
  std::memcpy(record->bytes.data(), ahead_.data() + at, kUserRecordSize);
  ++next_;
  return kOk;
}

ErrorCode UserFile::WriteBack(std::uint32_t number, const UserRecord& record) {
  ahead_.clear();
  next_ = number + 1;
  return Platform::Get().WriteAt(fd_, OffsetOf(number), record.bytes.data(), kUserRecordSize);
}

ErrorCode UserFile::Close() {
  if (fd_ < 0) return kOk;
  const int fd = fd_;
  fd_ = -1;
  return Platform::Get().Close(fd);
}

}  // namespace zok
