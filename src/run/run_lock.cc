#include "run/run_lock.h"

#include "support/shared_file.h"
#include "users/user_file.h"

namespace zok {

bool RunLockWanted(std::string_view rapath) {
  return FileExists(std::string(rapath) + std::string(kUserFileName));
}

ErrorCode RunLock::Open(std::string_view rapath) {
  path_ = std::string(rapath) + std::string(kRunLockFileName);
  Platform& platform = Platform::Get();
  ErrorCode code = platform.OpenFile(path_, OpenMode::kReadWrite, &file_);
  if (code != kFileNotFound) return code;
  // Made exclusively, so that a file another run made meanwhile is opened, not
  // emptied; the file never holds anything, but its inode is what the lock is on.
  const ErrorCode created = platform.OpenFile(path_, OpenMode::kCreateExclusive, &file_);
  if (created == kOk) {
    // Every user who runs ZOK on this BBS opens the file for writing to lock it: one
    // user's umask must not lock the others out for good. It holds no data.
    (void)file_.ChangeMode(kRunLockMode);
    return kOk;
  }
  code = platform.OpenFile(path_, OpenMode::kReadWrite, &file_);
  return code == kFileNotFound ? created : code;
}

ErrorCode RunLock::CheckOpenRights(std::string_view rapath) {
  path_ = std::string(rapath) + std::string(kRunLockFileName);
  return zok::CheckOpenRights(path_, OpenMode::kCreate);
}

ErrorCode RunLock::Acquire(std::string_view rapath, const std::function<void()>& waiting) {
  ErrorCode code = Open(rapath);
  if (code != kOk) return code;
  for (int retry = 0;; ++retry) {
    code = file_.Lock(0, 1);
    if (code != kLockViolation || retry == kRetries) break;
    if (retry == 0) waiting();
    Platform::Get().SleepMs(kRetryDelayMs);
  }
  if (code != kOk) (void)file_.Close();
  return code;
}

}  // namespace zok
