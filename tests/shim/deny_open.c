/* An LD_PRELOAD library for whole-program tests: refuses opens of one file, as a
 * read-only file system, a file without access rights or a file locked by a DOS
 * program would, even for root (which file permissions refuse nothing).
 *
 * ZOK_TEST_DENY_OPEN="NAME:ERRNO" refuses every open of a path whose last component is
 * NAME (compared without regard to case; a pattern of fnmatch such as ZOK*.TMP
 * matches a file made under a unique name) with errno ERRNO; "NAME:ERRNO:w" refuses only
 * opens for writing (write access, creation or truncation). Without the variable every
 * open goes through. Only open and openat in their forms are caught: the program
 * opens every file through them. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

static int Refused(const char* path, int flags) {
  const char* rule = getenv("ZOK_TEST_DENY_OPEN");
  if (rule == NULL || path == NULL) return 0;
  const char* colon = strchr(rule, ':');
  if (colon == NULL) return 0;
  const char* base = strrchr(path, '/');
  base = base == NULL ? path : base + 1;
  char pattern[256];
  const size_t length = (size_t)(colon - rule);
  if (length >= sizeof pattern) return 0;
  memcpy(pattern, rule, length);
  pattern[length] = '\0';
  if (fnmatch(pattern, base, FNM_CASEFOLD) != 0) return 0;
  const int writing = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
  const char* mode = strchr(colon + 1, ':');
  if (mode != NULL && mode[1] == 'w' && !writing) return 0;
  return atoi(colon + 1);
}

static mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

#define FORWARD_OPENAT(name)                                                   \
  int name(int dir, const char* path, int flags, ...) {                       \
    va_list args;                                                              \
    va_start(args, flags);                                                     \
    const mode_t mode = ModeOf(flags, args);                                   \
    va_end(args);                                                              \
    const int error = Refused(path, flags);                                    \
    if (error != 0) {                                                          \
      errno = error;                                                           \
      return -1;                                                               \
    }                                                                          \
    int (*next)(int, const char*, int, ...) = dlsym(RTLD_NEXT, #name);         \
    return next(dir, path, flags, mode);                                       \
  }

#define FORWARD_OPEN(name)                                                     \
  int name(const char* path, int flags, ...) {                                 \
    va_list args;                                                              \
    va_start(args, flags);                                                     \
    const mode_t mode = ModeOf(flags, args);                                   \
    va_end(args);                                                              \
    const int error = Refused(path, flags);                                    \
    if (error != 0) {                                                          \
      errno = error;                                                           \
      return -1;                                                               \
    }                                                                          \
    int (*next)(const char*, int, ...) = dlsym(RTLD_NEXT, #name);              \
    return next(path, flags, mode);                                            \
  }

FORWARD_OPEN(open)
FORWARD_OPEN(open64)
FORWARD_OPENAT(openat)
FORWARD_OPENAT(openat64)

/* The fortified forms, called when the program is built with _FORTIFY_SOURCE. */
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }
int __openat_2(int dir, const char* path, int flags) { return openat(dir, path, flags); }
int __openat64_2(int dir, const char* path, int flags) { return openat64(dir, path, flags); }
