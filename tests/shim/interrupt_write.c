/* An LD_PRELOAD library for whole-program tests: makes writes to one file fail with
 * EINTR, as a signal arriving before anything was written does, so that the retry of
 * the platform layer is put to work.
 *
 * ZOK_TEST_INTERRUPT_WRITE="NAME:COUNT" interrupts the first COUNT calls of write and
 * pwrite on a descriptor whose file's last path component is NAME (compared without
 * regard to case); every other call goes through. Each interruption is told on
 * standard error as "interrupted a write to NAME", so a test sees that it happened. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*WriteFunction)(int, const void*, size_t);

static int interrupted = 0;

static WriteFunction RealWrite(void) { return (WriteFunction)dlsym(RTLD_NEXT, "write"); }

static int Interrupt(int fd) {
  const char* rule = getenv("ZOK_TEST_INTERRUPT_WRITE");
  if (rule == NULL) return 0;
  const char* colon = strchr(rule, ':');
  if (colon == NULL || interrupted >= atoi(colon + 1)) return 0;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  const char* base = strrchr(path, '/');
  base = base == NULL ? path : base + 1;
  const size_t nameLength = (size_t)(colon - rule);
  if (strlen(base) != nameLength || strncasecmp(base, rule, nameLength) != 0) return 0;
  ++interrupted;
  char note[4200];
  const int noteLength = snprintf(note, sizeof note, "interrupted a write to %s\n", base);
  if (noteLength > 0) (void)!RealWrite()(2, note, (size_t)noteLength);
  errno = EINTR;
  return 1;
}

ssize_t write(int fd, const void* buffer, size_t count) {
  if (Interrupt(fd)) return -1;
  return RealWrite()(fd, buffer, count);
}

#define FORWARD_PWRITE(name)                                                    \
  ssize_t name(int fd, const void* buffer, size_t count, off_t offset) {        \
    if (Interrupt(fd)) return -1;                                               \
    ssize_t (*next)(int, const void*, size_t, off_t) = dlsym(RTLD_NEXT, #name); \
    return next(fd, buffer, count, offset);                                     \
  }

FORWARD_PWRITE(pwrite)
FORWARD_PWRITE(pwrite64)
