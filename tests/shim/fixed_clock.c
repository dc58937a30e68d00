/* An LD_PRELOAD library for whole-program tests that must run zok as a process of its
 * own: stands the wall clock still, so that a run's dates and times are known to the
 * byte however long it takes.
 *
 * ZOK_TEST_TIME="YYYY-MM-DD hh:mm:ss" is the moment time, gettimeofday and
 * clock_gettime(CLOCK_REALTIME) answer, as seconds since 1970 in UTC (run the program
 * with TZ=UTC so that the local time reads the same). Every other clock, and every
 * call without the variable, goes to the kernel.
 *
 * Nothing here looks up the next definition with dlsym or calls a libc function the
 * sanitizer runtimes intercept: their interceptors of these very functions call into
 * us, and a lookup from here would call back into them without end. */

#define _GNU_SOURCE
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

/* Days from 1970-01-01 to the given date of the proleptic Gregorian calendar. */
static long DaysFromCivil(long year, long month, long day) {
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yearOfEra = year - era * 400;
  const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

/* Reads `digits` decimal digits at *text and steps past them and one separator. */
static long Field(const char** text, int digits) {
  long value = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = **text;
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    ++*text;
  }
  if (**text != '\0') ++*text;
  return value;
}

/* The pinned moment in seconds since 1970, or -1 when none is set or it is malformed. */
static long PinnedSeconds(void) {
  const char* text = getenv("ZOK_TEST_TIME");
  if (text == NULL) return -1;
  const long year = Field(&text, 4), month = Field(&text, 2), day = Field(&text, 2);
  const long hour = Field(&text, 2), minute = Field(&text, 2), second = Field(&text, 2);
  if (year < 0 || month < 1 || day < 1 || hour < 0 || minute < 0 || second < 0) return -1;
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

static int RealClockGettime(clockid_t clock, struct timespec* now) {
  return (int)syscall(SYS_clock_gettime, clock, now);
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  const long pinned = PinnedSeconds();
  if (pinned < 0 || (clock != CLOCK_REALTIME && clock != CLOCK_REALTIME_COARSE)) {
    return RealClockGettime(clock, now);
  }
  now->tv_sec = pinned;
  now->tv_nsec = 0;
  return 0;
}

time_t time(time_t* result) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return (time_t)-1;
  if (result != NULL) *result = now.tv_sec;
  return now.tv_sec;
}

int gettimeofday(struct timeval* restrict now, void* restrict zone) {
  (void)zone;
  struct timespec pinned;
  if (clock_gettime(CLOCK_REALTIME, &pinned) != 0) return -1;
  now->tv_sec = pinned.tv_sec;
  now->tv_usec = pinned.tv_nsec / 1000;
  return 0;
}
