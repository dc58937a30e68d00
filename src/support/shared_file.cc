#include "support/shared_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "support/platform.h"

namespace zok {
namespace {

constexpr std::size_t kExtendChunk = 8000;
constexpr std::array<unsigned char, kExtendChunk> kZeroChunk{};

// Runs `attempt` again at once while it answers access denied: another node may hold
// the file in a mode that shuts us out for a moment.
template <typename Attempt>
ErrorCode RetryWhileDenied(Attempt attempt) {
  ErrorCode code = kOk;
  for (int tries = 0; tries < kShareRetryCount; ++tries) {
    code = attempt();
    if (code != kAccessDenied) break;
  }
  return code;
}

// Only the access bits of a DOS open mode matter: every open is deny-none here.
OpenMode ToOpenMode(FileOpenMode mode) {
  return (mode & 3) == 0 ? OpenMode::kReadOnly : OpenMode::kReadWrite;
}

std::int64_t BytePosition(const SharedFile& file) { return file.position * file.recordSize; }

// Drops a descriptor still held from an earlier open of the same variable.
void CloseIfOpen(SharedFile* file) {
  if (file->IsOpen()) (void)ShareClose(file);
}

// Opens an existing file for reading and writing, or creates it when missing; the
// whole-file helpers share this.
ErrorCode OpenOrCreate(SharedFile* file, std::string_view name) {
  ShareAssign(file, name);
  if (!FileExists(name)) return ShareRewrite(file, 1);
  return ShareReset(file, 1, kFileModeShared);
}

// Closes the file after the helper's work; the work's failure wins over the close's.
ErrorCode Finish(SharedFile* file, ErrorCode code) {
  ErrorCode closeCode = ShareClose(file);
  return code != kOk ? code : closeCode;
}

}  // namespace

void ShareAssign(SharedFile* file, std::string_view name) {
  CloseIfOpen(file);
  file->name = std::string(name);
  file->recordSize = 1;
  file->position = 0;
}

ErrorCode ShareReset(SharedFile* file, std::uint16_t recordSize, FileOpenMode mode) {
  CloseIfOpen(file);
  int fd = -1;
  ErrorCode code =
      RetryWhileDenied([&] { return Platform::Get().Open(file->name, ToOpenMode(mode), &fd); });
  if (code != kOk) return code;
  file->fd = fd;
  file->recordSize = recordSize == 0 ? 1 : recordSize;
  file->position = 0;
  return kOk;
}

ErrorCode ShareRewrite(SharedFile* file, std::uint16_t recordSize) {
  CloseIfOpen(file);
  int fd = -1;
  ErrorCode code = Platform::Get().Open(file->name, OpenMode::kCreate, &fd);
  if (code != kOk) return code;
  file->fd = fd;
  file->recordSize = recordSize == 0 ? 1 : recordSize;
  file->position = 0;
  return kOk;
}

ErrorCode ShareRead(SharedFile* file, void* buffer, std::uint16_t count, std::uint16_t* got) {
  *got = 0;
  std::size_t bytes = std::size_t{count} * file->recordSize;
  std::size_t read = 0;
  ErrorCode code = RetryWhileDenied(
      [&] { return Platform::Get().ReadAt(file->fd, BytePosition(*file), buffer, bytes, &read); });
  if (code != kOk) return code;
  *got = static_cast<std::uint16_t>(read / file->recordSize);
  file->position += *got;
  return kOk;
}

ErrorCode ShareWrite(SharedFile* file, const void* buffer, std::uint16_t count) {
  std::size_t bytes = std::size_t{count} * file->recordSize;
  ErrorCode code = RetryWhileDenied(
      [&] { return Platform::Get().WriteAt(file->fd, BytePosition(*file), buffer, bytes); });
  if (code != kOk) return code;
  file->position += count;
  return kOk;
}

void ShareSeek(SharedFile* file, std::int64_t record) { file->position = record; }

ErrorCode ShareSeekEnd(SharedFile* file) {
  std::int64_t records = 0;
  ErrorCode code = ShareFileSize(file, &records);
  if (code != kOk) return code;
  file->position = records;
  return kOk;
}

ErrorCode ShareFileSize(SharedFile* file, std::int64_t* records) {
  std::int64_t bytes = 0;
  ErrorCode code = Platform::Get().Size(file->fd, &bytes);
  if (code != kOk) return code;
  *records = bytes / file->recordSize;
  return kOk;
}

ErrorCode ShareClose(SharedFile* file) {
  if (!file->IsOpen()) return kOk;
  ErrorCode code = Platform::Get().Close(file->fd);
  file->fd = -1;
  return code;
}

ErrorCode LockRange(SharedFile& file, std::int64_t start, std::int64_t length) {
  return Platform::Get().LockRange(file.fd, start, length);
}

ErrorCode UnlockRange(SharedFile& file, std::int64_t start, std::int64_t length) {
  return Platform::Get().UnlockRange(file.fd, start, length);
}

ErrorCode LockRangeRetry(SharedFile& file, std::int64_t start, std::int64_t length) {
  ErrorCode code = kOk;
  for (int tries = 0; tries < kShareRetryCount; ++tries) {
    code = LockRange(file, start, length);
    if (code != kLockViolation) break;
    Platform::Get().SleepMs(kLockRetryDelayMs);
  }
  return code;
}

void FlushFile(SharedFile& file) {
  if (file.IsOpen()) (void)Platform::Get().Sync(file.fd);
}

bool FileExists(std::string_view name) {
  FileInfo info = Platform::Get().Stat(name);
  return info.exists && !info.isDirectory;
}

std::int32_t FileSizeByName(std::string_view name) {
  FileInfo info = Platform::Get().Stat(name);
  if (!info.exists) return -1;
  if (info.size > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(info.size);
}

ErrorCode LoadFilePart(std::string_view name, void* buffer, std::uint16_t count,
                       std::int64_t offset) {
  if (!FileExists(name)) return kNoSuchFile;
  SharedFile file;
  ShareAssign(&file, name);
  ErrorCode code = ShareReset(&file, 1, kFileModeReadOnly);
  if (code != kOk) return code;
  ShareSeek(&file, offset);
  std::uint16_t got = 0;
  return Finish(&file, ShareRead(&file, buffer, count, &got));
}

ErrorCode LoadFile(std::string_view name, void* buffer, std::uint16_t count) {
  return LoadFilePart(name, buffer, count, 0);
}

ErrorCode SaveFilePart(std::string_view name, const void* buffer, std::uint16_t count,
                       std::int64_t offset) {
  SharedFile file;
  ErrorCode code = OpenOrCreate(&file, name);
  if (code != kOk) return code;
  ShareSeek(&file, offset);
  if (count != 0) code = ShareWrite(&file, buffer, count);
  return Finish(&file, code);
}

ErrorCode SaveFile(std::string_view name, const void* buffer, std::uint16_t count) {
  return SaveFilePart(name, buffer, count, 0);
}

ErrorCode ExtendFile(std::string_view name, std::int64_t size) {
  SharedFile file;
  ErrorCode code = OpenOrCreate(&file, name);
  if (code != kOk) return code;
  code = ShareSeekEnd(&file);
  while (code == kOk && file.position < size - static_cast<std::int64_t>(kExtendChunk)) {
    code = ShareWrite(&file, kZeroChunk.data(), kExtendChunk);
  }
  if (code == kOk && file.position < size) {
    code = ShareWrite(&file, kZeroChunk.data(), static_cast<std::uint16_t>(size - file.position));
  }
  return Finish(&file, code);
}

ErrorCode CreateTempFile(std::string_view directory, SharedFile* file) {
  ShareAssign(file, "");
  std::string path;
  int fd = -1;
  ErrorCode code = Platform::Get().CreateUniqueFile(directory, &path, &fd);
  if (code != kOk) return code;
  file->name = path;
  file->fd = fd;
  return kOk;
}

PackedDateTime CurrentPackedDateTime() { return PackDateTime(Platform::Get().Now()); }

}  // namespace zok
