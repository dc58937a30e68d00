// File: the owning handle of the platform layer. Every operation forwards to the
// per-call function of the installed platform, so a test double sees it.

#include <utility>

#include "support/platform.h"

namespace zok {

File::~File() { (void)Close(); }

// The moved-from File gets -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  // Self-assignment is skipped; without the check Close would shut the descriptor that is about to
  // be kept.
  if (this != &other) {
    (void)Close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ErrorCode File::ReadAt(std::int64_t offset, void* buffer, std::size_t count, std::size_t* got) {
  *got = 0;
  // *got is zeroed first, so a caller that reads it after any failure, including a closed File,
  // sees no bytes.
  if (!IsOpen()) return kInvalidHandle;
  return Platform::Get().ReadAt(handle_, offset, buffer, count, got);
}

ErrorCode File::WriteAt(std::int64_t offset, const void* buffer, std::size_t count) {
  if (!IsOpen()) return kInvalidHandle;
  return Platform::Get().WriteAt(handle_, offset, buffer, count);
}

ErrorCode File::Append(const void* buffer, std::size_t count) {
  if (!IsOpen()) return kInvalidHandle;
  return Platform::Get().Append(handle_, buffer, count);
}

ErrorCode File::Size(std::int64_t* size) {
  if (!IsOpen()) return kInvalidHandle;
  return Platform::Get().Size(handle_, size);
}

ErrorCode File::SizeThroughName(std::string_view path, std::int64_t* size) {
  if (!IsOpen()) return kInvalidHandle;
  return Platform::Get().SizeThroughName(handle_, path, size);
}

ErrorCode File::Truncate(std::int64_t size) {
  if (!IsOpen()) return kInvalidHandle;
  return Platform::Get().Truncate(handle_, size);
}

ErrorCode File::Sync() {
  if (!IsOpen()) return kInvalidHandle;
  return Platform::Get().Sync(handle_);
}

ErrorCode File::Lock(std::int64_t start, std::int64_t length) {
  if (!IsOpen()) return kInvalidHandle;
  return Platform::Get().LockRange(handle_, start, length);
}

ErrorCode File::Unlock(std::int64_t start, std::int64_t length) {
  if (!IsOpen()) return kInvalidHandle;
  return Platform::Get().UnlockRange(handle_, start, length);
}

ErrorCode File::ChangeOwner(std::uint32_t owner, std::uint32_t group) {
  if (!IsOpen()) return kInvalidHandle;
  return Platform::Get().ChangeOwner(handle_, owner, group);
}

ErrorCode File::ChangeMode(std::uint32_t mode) {
  if (!IsOpen()) return kInvalidHandle;
  return Platform::Get().ChangeMode(handle_, mode);
}

ErrorCode File::Close() {
  if (!IsOpen()) return kOk;
  // exchange sets handle_ to -1 before the platform's Close answers, so the File counts as closed
  // even when close fails, and a second Close answers 0.
  return Platform::Get().Close(std::exchange(handle_, -1));
}

ErrorCode Platform::OpenFile(std::string_view path, OpenMode mode, File* file) {
  (void)file->Close();
  int handle = -1;
  const ErrorCode code = Open(path, mode, &handle);
  // File(handle) is private and Platform is its friend, so only these open calls wrap a new
  // descriptor.
  if (code == kOk) *file = File(handle);
  return code;
}

ErrorCode Platform::OpenNewUniqueFile(std::string_view directory, std::string* path,
                                      File* file) {
  (void)file->Close();
  int handle = -1;
  const ErrorCode code = CreateUniqueFile(directory, path, &handle);
  if (code == kOk) *file = File(handle);
  return code;
}

// Names are remembered on the platform installed at construction; the destructor switches that
// same platform off, even if another was installed meanwhile.
ScopedNameMemory::ScopedNameMemory() : platform_(Platform::Get()) {
  platform_.RememberNames(true);
}

ScopedNameMemory::~ScopedNameMemory() { platform_.RememberNames(false); }

}  // namespace zok
