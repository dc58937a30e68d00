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

// Drops a file still held from an earlier open of the same variable.
void CloseIfOpen(SharedFile* file) {
  if (file->IsOpen()) (void)ShareClose(file);
}

ErrorCode OpenAs(SharedFile* file, std::uint16_t recordSize, OpenMode mode) {
  CloseIfOpen(file);
  const ErrorCode code = Platform::Get().OpenFile(file->name, mode, &file->file);
  if (code != kOk) return code;
  file->recordSize = recordSize == 0 ? 1 : recordSize;
  file->position = 0;
  return kOk;
}

// Whether a new file may be made in `directory` (empty: the current one). A directory
// that is not there answers 3, as an open of a file in it does.
ErrorCode CheckCreateRights(std::string_view directory) {
  const ErrorCode code =
      Platform::Get().CheckAccess(directory.empty() ? "." : directory, AccessKind::kWrite);
  return code == kFileNotFound ? kPathNotFound : code;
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
  return RetryWhileDenied([&] { return ShareResetOnce(file, recordSize, mode); });
}

ErrorCode ShareResetOnce(SharedFile* file, std::uint16_t recordSize, FileOpenMode mode) {
  return OpenAs(file, recordSize, ToOpenMode(mode));
}

ErrorCode ShareRewrite(SharedFile* file, std::uint16_t recordSize) {
  return OpenAs(file, recordSize, OpenMode::kCreate);
}

ErrorCode ShareRead(SharedFile* file, void* buffer, std::uint16_t count, std::uint16_t* got) {
  *got = 0;
  std::size_t bytes = std::size_t{count} * file->recordSize;
  std::size_t read = 0;
  ErrorCode code = RetryWhileDenied(
      [&] { return file->file.ReadAt(BytePosition(*file), buffer, bytes, &read); });
  if (code != kOk) return code;
  *got = static_cast<std::uint16_t>(read / file->recordSize);
  file->position += *got;
  return kOk;
}

ErrorCode ShareWrite(SharedFile* file, const void* buffer, std::uint16_t count) {
  std::size_t bytes = std::size_t{count} * file->recordSize;
  ErrorCode code = RetryWhileDenied(
      [&] { return file->file.WriteAt(BytePosition(*file), buffer, bytes); });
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
  ErrorCode code = file->file.Size(&bytes);
  if (code != kOk) return code;
  *records = bytes / file->recordSize;
  return kOk;
}

ErrorCode ShareCutBack(SharedFile* file, std::int64_t record) {
  const std::int64_t keep = record * file->recordSize;
  std::int64_t size = 0;
  ErrorCode code = file->file.Size(&size);
  if (code == kOk && size > keep) code = file->file.Truncate(keep);
  return code;
}

ErrorCode ShareClose(SharedFile* file) { return file->file.Close(); }

ErrorCode LockRange(SharedFile& file, std::int64_t start, std::int64_t length) {
  return file.file.Lock(start, length);
}

ErrorCode UnlockRange(SharedFile& file, std::int64_t start, std::int64_t length) {
  return file.file.Unlock(start, length);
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

ErrorCode FlushFile(SharedFile& file) { return file.IsOpen() ? file.file.Sync() : kOk; }

ErrorCode ProbeFile(std::string_view name) {
  SharedFile probe;
  ShareAssign(&probe, name);
  const ErrorCode code = ShareReset(&probe, 1, kFileModeReadOnly);
  if (code != kOk) return code;
  return ShareClose(&probe);
}

bool FileExists(std::string_view name) { return Platform::Get().Stat(name).isRegular; }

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

ErrorCode ReadWholeFile(std::string_view name, std::string* bytes) {
  bytes->clear();
  File file;
  ErrorCode code = Platform::Get().OpenFile(name, OpenMode::kReadOnly, &file);
  if (code != kOk) return code;
  std::int64_t size = 0;
  code = file.Size(&size);
  if (code == kOk) {
    bytes->resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    code = file.ReadAt(0, bytes->data(), bytes->size(), &got);
    bytes->resize(got);
  }
  return FirstFailure(code, file.Close());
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

ErrorCode CutFileBack(std::string_view name, std::int64_t size) {
  if (FileSizeByName(name) <= size) return kOk;
  SharedFile file;
  ShareAssign(&file, name);
  ErrorCode code = ShareResetOnce(&file, 1, kFileModeShared);
  if (code != kOk) return code;
  return Finish(&file, ShareCutBack(&file, size));
}

ErrorCode ReplaceFile(std::string_view name, std::string_view bytes) {
  std::string target;
  ErrorCode code = ReplacementTarget(name, &target);
  if (code != kOk) return code;
  SharedFile temp;
  code = CreateReplacement(target, &temp);
  if (code != kOk) return code;
  code = temp.file.WriteAt(0, bytes.data(), bytes.size());
  if (code == kOk) code = FlushFile(temp);
  code = Finish(&temp, code);
  Platform& platform = Platform::Get();
  if (code == kOk) code = platform.Rename(temp.name, target);
  if (code != kOk) {
    (void)platform.Remove(temp.name);
    return code;
  }
  // The rename is durable only with the directory: until then a power cut can bring
  // the old file back under the name.
  return platform.SyncDirectoryOf(target);
}

ErrorCode ReplacementTarget(std::string_view name, std::string* target) {
  Platform& platform = Platform::Get();
  *target = platform.LinkTarget(name);
  if (const FileInfo info = platform.Stat(*target); info.exists && !info.isRegular) {
    return kAccessDenied;
  }
  return kOk;
}

std::string ReplacementDirectory(std::string_view name) {
  return DirectoryOf(Platform::Get().LinkTarget(name));
}

ErrorCode CreateReplacement(std::string_view target, SharedFile* file) {
  const ErrorCode code = CreateTempFile(DirectoryOf(target), file);
  if (code != kOk) return code;
  // The new file is the old one to everybody else: a list a web form appends to as
  // www-data, a screen the BBS's group reads. Owner first: a change of owner clears the
  // set-id bits that the mode then sets again. What this process may not change (a user
  // may not give a file away) stays as the new file was made.
  if (const FileInfo old = Platform::Get().Stat(target); old.exists) {
    if (file->file.ChangeOwner(old.owner, old.group) != kOk) {
      (void)file->file.ChangeOwner(kKeepId, old.group);
    }
    (void)file->file.ChangeMode(old.mode);
  }
  return kOk;
}

ErrorCode CheckReplaceable(std::string_view name) {
  std::string target;
  ErrorCode code = ReplacementTarget(name, &target);
  if (code != kOk) return code;
  SharedFile probe;
  code = CreateReplacement(target, &probe);
  if (code != kOk) return code;
  code = ShareClose(&probe);
  return FirstFailure(code, Platform::Get().Remove(probe.name));
}

ErrorCode CheckOpenRights(std::string_view path, OpenMode mode) {
  Platform& platform = Platform::Get();
  const ErrorCode code = platform.CheckAccess(path, AccessKind::kRead);
  if (code == kFileNotFound && (mode == OpenMode::kCreate || mode == OpenMode::kCreateExclusive)) {
    return CheckCreateRights(DirectoryOf(path));
  }
  if (code != kOk || mode == OpenMode::kReadOnly) return code;
  // A directory may be written to as a directory, never opened for writing as a file.
  if (platform.Stat(path).isDirectory) return kAccessDenied;
  return platform.CheckAccess(path, AccessKind::kWrite);
}

ErrorCode CheckReplaceRights(std::string_view name) {
  std::string target;
  if (const ErrorCode code = ReplacementTarget(name, &target); code != kOk) return code;
  return CheckCreateRights(DirectoryOf(target));
}

std::string DirectoryOf(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? std::string()
                                             : std::string(path.substr(0, separator + 1));
}

ErrorCode CreateTempFile(std::string_view directory, SharedFile* file) {
  ShareAssign(file, "");
  std::string path;
  ErrorCode code = Platform::Get().OpenNewUniqueFile(directory, &path, &file->file);
  if (code != kOk) return code;
  file->name = path;
  return kOk;
}

PackedDateTime CurrentPackedDateTime() { return PackDateTime(Platform::Get().Now()); }

}  // namespace zok
