/*
 * Maps DOS error numbers to words for diagnostics on standard error. ReasonWithCode adds the
 * number after ErrorText's phrase, and DiagnoseFile puts a label, the absolute path and a reason
 * on one Diagnostic line.
 */
#include "support/error_text.h"

#include "support/console.h"
#include "support/platform.h"

namespace zok {

std::string ErrorText(ErrorCode code) {
  // One line per number the platform layer and the file helpers answer.
  switch (code) {
    case kOk:
      return "no error";
    case kFileNotFound:
    // kFileNotFound (2) and kNoSuchFile (8888) share one phrase.
    case kNoSuchFile:
      return "file not found";
    case kPathNotFound:
      return "path not found";
    case kTooManyOpenFiles:
      return "too many open files";
    case kAccessDenied:
      return "access denied";
    case kInvalidHandle:
      return "invalid handle";
    case kOutOfMemory:
      return "out of memory";
    case kWriteFault:
      return "write fault (input/output error)";
    case kReadFault:
      return "read fault (input/output error)";
    case kGeneralFailure:
      return "general failure";
    case kLockViolation:
      return "lock violation: another process holds the lock";
    case kShortRead:
      return "the file ends inside a record";
    case kDiskFull:
      return "disk full";
    case kFileReplaced:
      return "another program replaced the file while it was in use";
  }
  // A number no case names falls through to its digits.
  return "error " + std::to_string(code);
}

std::string ReasonWithCode(ErrorCode code) {
  const std::string words = ErrorText(code);
  // A number without words already reads "error N", so nothing is added: 4000 stays "error 4000",
  // while 5 becomes "access denied (error 5)".
  if (words.starts_with("error ")) return words;
  return words + " (error " + std::to_string(code) + ")";
}

void DiagnoseFile(std::string_view what, std::string_view path, std::string_view reason) {
  Diagnostic(std::string(what) + " " + Platform::Get().AbsolutePath(path) + ": " +
             std::string(reason));
}

}  // namespace zok
