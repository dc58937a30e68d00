// Error numbers shared by every layer.
//
// Operations that can fail answer a 16-bit DOS error number: 0 for success, the DOS
// number the platform layer mapped from errno, or a code of the caller's own (5000 for
// an inconsistent Hudson base, 8888 for a missing file, ...). Exceptions are not used.

#ifndef ZOK_SUPPORT_ERROR_CODE_H_
#define ZOK_SUPPORT_ERROR_CODE_H_

#include <cstdint>

namespace zok {

using ErrorCode = std::uint16_t;

inline constexpr ErrorCode kOk = 0;
inline constexpr ErrorCode kFileNotFound = 2;
inline constexpr ErrorCode kPathNotFound = 3;
inline constexpr ErrorCode kTooManyOpenFiles = 4;
inline constexpr ErrorCode kAccessDenied = 5;
inline constexpr ErrorCode kInvalidHandle = 6;
inline constexpr ErrorCode kOutOfMemory = 8;
inline constexpr ErrorCode kWriteFault = 29;
inline constexpr ErrorCode kReadFault = 30;
inline constexpr ErrorCode kGeneralFailure = 31;
inline constexpr ErrorCode kLockViolation = 33;
inline constexpr ErrorCode kShortRead = 100;
inline constexpr ErrorCode kDiskFull = 101;
inline constexpr ErrorCode kNoSuchFile = 8888;
/// A name no longer leads to the file that was opened under it: the file was renamed
/// away, deleted or replaced by a new one meanwhile (File::SizeThroughName).
inline constexpr ErrorCode kFileReplaced = 5200;

/// For a sequence of steps that all run even after one failed: the first failure.
constexpr ErrorCode FirstFailure(ErrorCode sofar, ErrorCode next) {
  return sofar != kOk ? sofar : next;
}

}  // namespace zok

#endif  // ZOK_SUPPORT_ERROR_CODE_H_
