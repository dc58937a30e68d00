// Another process holding or trying a write lock on a byte range of a file, the way a
// DOS emulator or a file server on another node does.

#ifndef ZOK_TESTS_FOREIGN_LOCK_H_
#define ZOK_TESTS_FOREIGN_LOCK_H_

#include <sys/types.h>

#include <string>

namespace zok::testing {

/// kClassic: a classic fcntl record lock, as DOSBox-X or an older Samba takes.
/// kOfd: an open-file-description lock, as dosemu2 or a new Samba takes.
enum class LockKind { kOfd, kClassic };

/// A child process holding a write lock on `length` bytes from `start` of the file
/// until the object is destroyed. held() tells whether it got the lock.
class ForeignLock {
 public:
  ForeignLock(const std::string& path, off_t start, off_t length,
              LockKind kind = LockKind::kClassic);
  ~ForeignLock();
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;

  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

/// Whether another process could take a classic write lock on `length` bytes from
/// `start` of the file right now.
bool LockableElsewhere(const std::string& path, off_t start, off_t length);

}  // namespace zok::testing

#endif  // ZOK_TESTS_FOREIGN_LOCK_H_
