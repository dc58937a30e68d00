/*
 * Sets up another process holding or trying a write lock on a byte range of a file. ForeignLock
 * forks a child that tries the lock on its own descriptor, sends one byte back over a pipe, then
 * blocks reading a second pipe. The destructor closes that pipe's write end, so the child's read
 * ends, it exits, and its lock goes with it. LockableElsewhere forks a short-lived child that only
 * tries the lock and answers through its exit status.
 */
#include "foreign_lock.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zok::testing {
namespace {

// Tries the lock on an own descriptor of the file; answers whether it was granted.
bool TryWriteLock(const std::string& path, off_t start, off_t length, int command) {
  // The descriptor is left open, because closing it would drop a classic lock before the child
  // exits.
  const int fd = ::open(path.c_str(), O_RDWR);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  // Both commands answer at once instead of waiting, so a conflicting lock gives false.
  return fd >= 0 && ::fcntl(fd, command, &lock) == 0;
}

}  // namespace

ForeignLock::ForeignLock(const std::string& path, off_t start, off_t length, LockKind kind) {
  int toParent[2];
  int toChild[2];
  // If a pipe fails, pid_ stays -1 and held_ stays false, so the destructor does nothing.
  if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(toParent[0]);
    ::close(toChild[1]);
    const int command = kind == LockKind::kOfd ? F_OFD_SETLK : F_SETLK;
    const char locked = TryWriteLock(path, start, length, command) ? 1 : 0;
    (void)!::write(toParent[1], &locked, 1);
    char done;
    (void)!::read(toChild[0], &done, 1);  // also ends when the parent dies
    ::_exit(0);
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  release_ = toChild[1];
  char locked = 0;
  held_ = pid_ > 0 && ::read(toParent[0], &locked, 1) == 1 && locked == 1;
  ::close(toParent[0]);
}

ForeignLock::~ForeignLock() {
  if (pid_ <= 0) return;
  ::close(release_);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

bool LockableElsewhere(const std::string& path, off_t start, off_t length) {
  const pid_t pid = ::fork();
  // Exit status 0 means the lock was granted; the child's exit then releases it.
  if (pid == 0) ::_exit(TryWriteLock(path, start, length, F_SETLK) ? 0 : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace zok::testing
