// The run lock: one run that may change anything per BBS at a time.
//
// Two runs on one BBS at once (two nodes' nightly events, or cron and an event) would
// each greet and upgrade the same users. The lock is an open-file-description lock on
// the first byte of ZOK.LCK in rapath, an empty file of ZOK's own kept between runs:
// every ZOK whose rapath leads to the same directory meets the same file, from
// whatever directory it runs, and the kernel drops the lock when the process ends,
// however it ends, so no stale lock ever blocks the next night. The file's presence
// means nothing. The lock covers no byte another program locks (not the message base
// lock bytes, not the user records the BBS's nodes lock while they update them).

#ifndef ZOK_RUN_RUN_LOCK_H_
#define ZOK_RUN_RUN_LOCK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "support/error_code.h"
#include "support/platform.h"

namespace zok {

inline constexpr std::string_view kRunLockFileName = "ZOK.LCK";
/// The mode ZOK.LCK is made with, whatever the umask: writable by every user, so that a
/// run of one user never keeps another's from taking the lock (a write lock needs a file
/// open for writing). Made by the superuser, it belongs to the owner of rapath.
inline constexpr std::uint32_t kRunLockMode = 0666;

/// Whether rapath holds USERS.BBS, which the lock protects. A directory without one (a
/// misspelt rapath, or none at all, which names the root directory) is given no
/// ZOK.LCK: the run stops at the missing USERS.BBS, and must leave nothing behind there.
[[nodiscard]] bool RunLockWanted(std::string_view rapath);

class RunLock {
 public:
  /// A run holding the lock is waited for in kRetries pauses of kRetryDelayMs, a
  /// minute in all, before this one gives up: the lock is held while a run writes, and
  /// an event that waited much longer would hold up the node that started it.
  static constexpr int kRetryDelayMs = 1000;
  static constexpr int kRetries = 60;

  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  /// Opens rapath's ZOK.LCK, creating it empty when missing, and locks its first
  /// byte. While another run holds it, tries again kRetries times, kRetryDelayMs
  /// apart, calling `waiting` once before the first pause. Answers 0 when held, 33 when
  /// the other run still held it at the end, or the error of opening the file.
  [[nodiscard]] ErrorCode Acquire(std::string_view rapath, const std::function<void()>& waiting);

  /// What Acquire would answer opening the file, asked without opening or creating it
  /// (see CheckOpenRights); whether another run holds the lock is not asked.
  [[nodiscard]] ErrorCode CheckOpenRights(std::string_view rapath);

  bool held() const { return file_.IsOpen(); }
  /// The program path of the lock file (rapath and ZOK.LCK).
  const std::string& path() const { return path_; }

 private:
  [[nodiscard]] ErrorCode Open(std::string_view rapath);

  std::string path_;
  File file_;  // the lock lives as long as the open file
};

}  // namespace zok

#endif  // ZOK_RUN_RUN_LOCK_H_
