// Record files shared with other programs, and whole-file helpers.
//
// The message base files are used by other BBS nodes and the mail processor while we
// write. Opens, reads and writes are retried while the system answers access denied
// (at most kShareRetryCount attempts, no pause); byte-range locks are retried with a
// pause of kLockRetryDelayMs while another holder has the range.
//
// Every open is deny-none on Linux. The DOS open modes map as: kFileModeReadOnly (64)
// to O_RDONLY, kFileModeCompat (2) and kFileModeShared (66) to O_RDWR. Operations
// answer their DOS error number directly rather than through a process-wide "last
// error", so a caller cannot read a stale code.

#ifndef ZOK_SUPPORT_SHARED_FILE_H_
#define ZOK_SUPPORT_SHARED_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "support/date_time.h"
#include "support/error_code.h"
#include "support/platform.h"

namespace zok {

inline constexpr int kShareRetryCount = 150;
inline constexpr int kLockRetryDelayMs = 100;

using FileOpenMode = std::uint8_t;
inline constexpr FileOpenMode kFileModeCompat = 2;
inline constexpr FileOpenMode kFileModeReadOnly = 64;
inline constexpr FileOpenMode kFileModeShared = 66;

/// A record file: its name, the open file (closed when the SharedFile goes; ShareClose
/// reports close(2)'s error), the record size it was opened with and its position in
/// records. Positions, counts and sizes of the operations below are in records.
struct SharedFile {
  std::string name;
  File file;
  std::uint16_t recordSize = 1;
  std::int64_t position = 0;

  bool IsOpen() const { return file.IsOpen(); }
};

/// Binds the name; touches nothing on disk.
void ShareAssign(SharedFile* file, std::string_view name);
/// Opens the existing file in `mode`, positioned at record 0.
[[nodiscard]] ErrorCode ShareReset(SharedFile* file, std::uint16_t recordSize,
                                   FileOpenMode mode);
/// As ShareReset, but once: access denied is answered at once, not waited out.
[[nodiscard]] ErrorCode ShareResetOnce(SharedFile* file, std::uint16_t recordSize,
                                       FileOpenMode mode);
/// Creates the file (an existing one is emptied), open for reading and writing.
[[nodiscard]] ErrorCode ShareRewrite(SharedFile* file, std::uint16_t recordSize);
/// Reads up to `count` records at the position; *got tells how many whole records came
/// (fewer at the end of the file is not an error). The position moves past them.
[[nodiscard]] ErrorCode ShareRead(SharedFile* file, void* buffer, std::uint16_t count,
                                  std::uint16_t* got);
/// Writes `count` records at the position; placing fewer is 101 (disk full).
[[nodiscard]] ErrorCode ShareWrite(SharedFile* file, const void* buffer, std::uint16_t count);
/// Moves to record `record`.
void ShareSeek(SharedFile* file, std::int64_t record);
/// Moves to the end of the file (the last whole record's end).
[[nodiscard]] ErrorCode ShareSeekEnd(SharedFile* file);
/// The size in whole records.
[[nodiscard]] ErrorCode ShareFileSize(SharedFile* file, std::int64_t* records);
/// Cuts off everything behind record `record` (whole and partial records); a file that
/// ends before it is left as it is. The position does not move.
[[nodiscard]] ErrorCode ShareCutBack(SharedFile* file, std::int64_t record);
/// Closes the file; answers close(2)'s error. Closing a closed file answers 0.
[[nodiscard]] ErrorCode ShareClose(SharedFile* file);

/// Byte-range locks on an open file (start and length in bytes). 0 locked, 33 held by
/// another process.
[[nodiscard]] ErrorCode LockRange(SharedFile& file, std::int64_t start, std::int64_t length);
[[nodiscard]] ErrorCode UnlockRange(SharedFile& file, std::int64_t start, std::int64_t length);
/// LockRange, retried while it answers 33: at most kShareRetryCount attempts, with a
/// pause of kLockRetryDelayMs after each refusal (also the last).
[[nodiscard]] ErrorCode LockRangeRetry(SharedFile& file, std::int64_t start,
                                       std::int64_t length);
/// Commits the file's data to disk (fdatasync). A write is durable only once this
/// answers 0: a failure here is a failure of the writes it was to commit. A closed
/// file answers 0.
[[nodiscard]] ErrorCode FlushFile(SharedFile& file);

/// Opens the existing file read-only and closes it again: whether it can be read,
/// without reading it. Answers what the open answered.
[[nodiscard]] ErrorCode ProbeFile(std::string_view name);
/// A regular file of that name exists (directories, FIFOs and devices do not count).
bool FileExists(std::string_view name);
/// Size in bytes of whatever has the name (directories too), -1 when nothing does.
std::int32_t FileSizeByName(std::string_view name);
/// Reads `count` bytes at `offset` into buffer; a short read is not an error (the rest
/// of the buffer is left as it was). 8888 when the file does not exist.
[[nodiscard]] ErrorCode LoadFilePart(std::string_view name, void* buffer, std::uint16_t count,
                                     std::int64_t offset);
[[nodiscard]] ErrorCode LoadFile(std::string_view name, void* buffer, std::uint16_t count);
/// Reads the whole file into *bytes (as long as it was when opened); a missing file
/// answers what the open answered and leaves *bytes empty.
[[nodiscard]] ErrorCode ReadWholeFile(std::string_view name, std::string* bytes);
/// Writes `count` bytes at `offset`, creating the file when missing; never shortens it.
[[nodiscard]] ErrorCode SaveFilePart(std::string_view name, const void* buffer,
                                     std::uint16_t count, std::int64_t offset);
[[nodiscard]] ErrorCode SaveFile(std::string_view name, const void* buffer, std::uint16_t count);
/// Grows the file with zero bytes to `size` (creating it when missing); a file already
/// that long is not changed.
[[nodiscard]] ErrorCode ExtendFile(std::string_view name, std::int64_t size);
/// Cuts the named file to `size` bytes when it is longer; a shorter or missing file is
/// left as it is.
[[nodiscard]] ErrorCode CutFileBack(std::string_view name, std::int64_t size);
/// Replaces the file `name` by one holding exactly `bytes`, so that a failure at any
/// step (a full disk, a file-size limit, a kill) leaves the old file whole: a new file
/// is created exclusively in the same directory, written, committed and renamed over
/// the old one. When `name` is a symbolic link, the file the link chain leads to is
/// replaced (the new file is made in that file's directory) and the link stays. A name
/// that holds something other than a regular file is refused with 5. The new file keeps
/// the mode, owner and group of the old one (CreateReplacement).
[[nodiscard]] ErrorCode ReplaceFile(std::string_view name, std::string_view bytes);
/// The file a replacement of `name` replaces: where its link chain leads (see
/// ReplaceFile). Answers 5 when something other than a regular file is there.
[[nodiscard]] ErrorCode ReplacementTarget(std::string_view name, std::string* target);
/// The directory (a program path, empty for the current one) where the new file that
/// replaces `name` is made: that of the file a symbolic link leads to.
std::string ReplacementDirectory(std::string_view name);
/// A new file for the replacement of `target` (as ReplacementTarget answers it), made
/// exclusively in its directory so that the rename stays within one directory. It
/// takes the mode, owner and group of `target` when that exists, as far as the process
/// may give them (the superuser always; a user may keep only a group of theirs); a new
/// target keeps what the platform gave the new file.
[[nodiscard]] ErrorCode CreateReplacement(std::string_view target, SharedFile* file);
/// Whether ReplaceFile(name, ...) could start now: the target is a regular file or
/// nothing, and a new file can be made beside it (one is made and removed again).
/// Answers the error the replacement would meet first; a full disk or a kill later
/// on can still make it fail, as ever.
[[nodiscard]] ErrorCode CheckReplaceable(std::string_view name);
/// The error Platform::OpenFile(path, mode) would answer for want of the file, its
/// directory or the rights to it, asked without opening, creating or changing anything
/// (access(2)): what only an open shows (a full file table, a disk that fails) is not
/// seen. A mode that creates asks for the right to make a file in the directory when
/// the file is missing.
[[nodiscard]] ErrorCode CheckOpenRights(std::string_view path, OpenMode mode);
/// What CheckReplaceable answers, asked without making a file: whether a new file may
/// be made in the directory of the replaced file.
[[nodiscard]] ErrorCode CheckReplaceRights(std::string_view name);
/// The directory part of a program path, "\" or "/" included; empty for a bare name.
std::string DirectoryOf(std::string_view path);
/// Creates a new, uniquely named file in `directory` (empty: the current directory)
/// exclusively and leaves it open in *file with record size 1. A file or link planted
/// under the chosen name makes the creation fail rather than be written through.
[[nodiscard]] ErrorCode CreateTempFile(std::string_view directory, SharedFile* file);

/// The current local date and time, packed (seconds in two-second steps).
PackedDateTime CurrentPackedDateTime();

}  // namespace zok

#endif  // ZOK_SUPPORT_SHARED_FILE_H_
