#include "support/error_text.h"

namespace zok {

std::string ErrorText(ErrorCode code) {
  const char* words = nullptr;
  switch (code) {
    case kFileNotFound:
      words = "file not found";
      break;
    case kPathNotFound:
      words = "directory not found";
      break;
    case kTooManyOpenFiles:
      words = "too many open files";
      break;
    case kAccessDenied:
      words = "access denied";
      break;
    case kOutOfMemory:
      words = "out of memory";
      break;
    case kWriteFault:
      words = "write fault";
      break;
    case kReadFault:
      words = "read fault";
      break;
    case kLockViolation:
      words = "locked by another program";
      break;
    case kDiskFull:
      words = "disk full";
      break;
    default:
      break;
  }
  const std::string number = "error " + std::to_string(code);
  return words == nullptr ? number : std::string(words) + " (" + number + ")";
}

}  // namespace zok
