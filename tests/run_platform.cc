/*
 * Stands between the program and the real file system (PlatformWrapper): most overridden calls
 * first ask Failing whether a configured Failure answers them, and only otherwise reach the
 * wrapped platform. Handles are named in names_ on a successful open or new unique file and
 * forgotten on close, so failures and the read and write tallies all match by upper-case file
 * name. Opens and write-access checks also consult refusedWrites. Reset clears failures and
 * recordings but keeps names_, lastHandle, reads, writes and writesPastEnd.
 */
#include "run_platform.h"

#include <algorithm>
#include <cstdlib>

#include "support/date_time.h"

namespace zok::testing {
namespace {

// atoi reads only leading digits, so a field starting with a non-digit yields 0.
std::int16_t Number(std::string_view text, std::size_t at, std::size_t digits) {
  return static_cast<std::int16_t>(std::atoi(std::string(text.substr(at, digits)).c_str()));
}

}  // namespace

DateTimeParts ParseRunTime(std::string_view text) {
  DateTimeParts parts;
  // Fixed offsets of "YYYY-MM-DD hh:mm:ss": "1994-03-07 09:05:08" gives 1994, 3, 7, 9, 5, 8; with
  // the +1 below a Monday comes out as 1, as in kPinnedRunTime.
  parts.year = Number(text, 0, 4);
  parts.month = Number(text, 5, 2);
  parts.day = Number(text, 8, 2);
  parts.hour = Number(text, 11, 2);
  parts.minute = Number(text, 14, 2);
  parts.second = Number(text, 17, 2);
  // Julian day 0 was a Monday.
  parts.dayOfWeek =
      static_cast<std::int16_t>((DateToJulianDay(parts.year, parts.month, parts.day) + 1) % 7);
  return parts;
}

std::string UpperFileName(std::string_view path) {
  // Both separators count, so "lists\subs.txt" and "lists/subs.txt" both give "SUBS.TXT"; only
  // ASCII letters are raised.
  const std::size_t slash = path.find_last_of("\\/");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

bool NameMatches(const std::string& pattern, const std::string& name) {
  // "*" leaves an empty prefix, which every name starts with, even the empty name of an unknown
  // handle.
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

const Failure* RunPlatform::Failing(const std::string& name, PlatformCall call,
                                    std::int64_t offset, std::size_t size) {
  CountCall(call);
  // Failures added by Fail since the last call get a zero count; existing counts are kept.
  answered_.resize(failures_.size());
  for (std::size_t i = 0; i < failures_.size(); ++i) {
    const Failure& failure = failures_[i];
    // Calls other than reads and writes pass offset 0 and all but writes pass size 0, so a
    // positive fromOffset or a nonzero ofSize never matches them. With times 2, the third matching
    // call skips to later failures or goes ahead.
    if (failure.call != call || (failure.times > 0 && answered_[i] >= failure.times) ||
        offset < failure.fromOffset || (failure.ofSize != 0 && size != failure.ofSize) ||
        !NameMatches(failure.file, name)) {
      continue;
    }
    ++answered_[i];
    ++failed;
    return &failure;
  }
  return nullptr;
}

ErrorCode RunPlatform::FailWrite(const Failure& failure, int fd, std::int64_t offset,
                                 const void* buffer, std::size_t count) {
  // placed 3 with count 10 writes 3 bytes, then answers the code; the partial write's own result
  // is dropped.
  const std::size_t placed =
      failure.placed < 0 ? count : std::min(count, static_cast<std::size_t>(failure.placed));
  if (placed > 0) (void)PlatformWrapper::WriteAt(fd, offset, buffer, placed);
  return failure.code;
}

bool RunPlatform::WriteRefused(std::string_view path) {
  // Both sides are normalised alike, so "dir/" and "dir" compare equal and an empty path means
  // ".".
  const auto absolute = [this](std::string_view name) {
    std::string full = AbsolutePath(name.empty() ? "." : name);
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    return full;
  };
  const std::string asked = absolute(path);
  return std::any_of(refusedWrites.begin(), refusedWrites.end(),
                     [&](const std::string& refused) { return absolute(refused) == asked; });
}

ErrorCode RunPlatform::CheckAccess(std::string_view path, AccessKind kind) {
  if (kind == AccessKind::kWrite && WriteRefused(path)) return kAccessDenied;
  return PlatformWrapper::CheckAccess(path, kind);
}

ErrorCode RunPlatform::Open(std::string_view path, OpenMode mode, int* fd) {
  if (const Failure* failure = Failing(UpperFileName(path), PlatformCall::kOpen)) {
    return failure->code;
  }
  if (mode != OpenMode::kReadOnly && !refusedWrites.empty()) {
    // The directory keeps its trailing separator; a bare name gives an empty directory, checked as
    // ".".
    const std::size_t slash = path.find_last_of("\\/");
    const std::string_view directory =
        slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    const bool creates = mode == OpenMode::kCreate || mode == OpenMode::kCreateExclusive;
    // A refused directory only blocks creating a file not there yet.
    if (WriteRefused(path) || (creates && !Stat(path).exists && WriteRefused(directory))) {
      return kAccessDenied;
    }
  }
  const ErrorCode code = PlatformWrapper::Open(path, mode, fd);
  if (code == kOk) {
    names_[*fd] = UpperFileName(path);
    lastHandle = *fd;
  }
  return code;
}

ErrorCode RunPlatform::CreateUniqueFile(std::string_view directory, std::string* path, int* fd) {
  // The name is not known before creation, so only "<NEW>" or prefix patterns such as "*" match.
  if (const Failure* failure = Failing(kNewFile, PlatformCall::kOpen)) return failure->code;
  if (!refusedWrites.empty() && WriteRefused(directory)) return kAccessDenied;
  const ErrorCode code = PlatformWrapper::CreateUniqueFile(directory, path, fd);
  if (code == kOk) {
    names_[*fd] = UpperFileName(*path);
    made.push_back(*path);
    lastHandle = *fd;
  }
  return code;
}

ErrorCode RunPlatform::Close(int fd) {
  // A failed close leaves the handle named and open; CloseAll closes it later.
  if (const Failure* failure = Failing(NameOf(fd), PlatformCall::kClose)) return failure->code;
  names_.erase(fd);
  return PlatformWrapper::Close(fd);
}

ErrorCode RunPlatform::WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) {
  // Counted before the failure check, so failed writes are tallied too.
  Count(fd);
  if (const Failure* failure = Failing(NameOf(fd), PlatformCall::kWrite, offset, count)) {
    return FailWrite(*failure, fd, offset, buffer, count);
  }
  std::int64_t size = 0;
  // Uses the wrapper directly, so this size query is neither counted nor failable; writing exactly
  // at the end is not recorded.
  if (PlatformWrapper::Size(fd, &size) == kOk && offset > size) {
    writesPastEnd.push_back(NameOf(fd) + " at " + std::to_string(offset) + " of " +
                            std::to_string(size));
  }
  return PlatformWrapper::WriteAt(fd, offset, buffer, count);
}

ErrorCode RunPlatform::Append(int fd, const void* buffer, std::size_t count) {
  Count(fd);
  std::int64_t size = 0;
  // An append writes at the current size; if that size cannot be had, no failure is checked.
  if (PlatformWrapper::Size(fd, &size) == kOk) {
    if (const Failure* failure = Failing(NameOf(fd), PlatformCall::kWrite, size, count)) {
      return FailWrite(*failure, fd, size, buffer, count);
    }
  }
  return PlatformWrapper::Append(fd, buffer, count);
}

ErrorCode RunPlatform::ReadAt(int fd, std::int64_t offset, void* buffer, std::size_t count,
                              std::size_t* got) {
  ++reads[NameOf(fd)];
  if (const Failure* failure = Failing(NameOf(fd), PlatformCall::kRead, offset)) {
    return failure->code;
  }
  return PlatformWrapper::ReadAt(fd, offset, buffer, count, got);
}

ErrorCode RunPlatform::Sync(int fd) {
  // Never reaches the real platform.
  const Failure* failure = Failing(NameOf(fd), PlatformCall::kSync);
  return failure != nullptr ? failure->code : kOk;
}

ErrorCode RunPlatform::LockRange(int fd, std::int64_t start, std::int64_t length) {
  if (const Failure* failure = Failing(NameOf(fd), PlatformCall::kLock)) return failure->code;
  return PlatformWrapper::LockRange(fd, start, length);
}

ErrorCode RunPlatform::Size(int fd, std::int64_t* size) {
  if (const Failure* failure = Failing(NameOf(fd), PlatformCall::kSize)) return failure->code;
  return PlatformWrapper::Size(fd, size);
}

ErrorCode RunPlatform::SizeThroughName(int fd, std::string_view path, std::int64_t* size) {
  if (const Failure* failure = Failing(NameOf(fd), PlatformCall::kSize)) return failure->code;
  return PlatformWrapper::SizeThroughName(fd, path, size);
}

ErrorCode RunPlatform::Rename(std::string_view from, std::string_view to) {
  // Recorded before the failure check, matched by the target's name.
  renamed.emplace_back(std::string(from), std::string(to));
  if (const Failure* failure = Failing(UpperFileName(to), PlatformCall::kRename)) {
    return failure->code;
  }
  return PlatformWrapper::Rename(from, to);
}

void RunPlatform::SleepMs(int milliseconds) {
  CountCall(PlatformCall::kPause);
  pauses.push_back(milliseconds);
  sleptMs += milliseconds;
}

void RunPlatform::Reset() {
  failures_.clear();
  answered_.clear();
  callCounts.clear();
  failed = 0;
  pauses.clear();
  sleptMs = 0;
  made.clear();
  renamed.clear();
}

void RunPlatform::CloseAll() {
  // Bypasses failures and counting.
  for (const auto& [fd, name] : names_) (void)PlatformWrapper::Close(fd);
  names_.clear();
}

std::string RunPlatform::NameOf(int fd) const {
  const auto found = names_.find(fd);
  return found == names_.end() ? std::string() : found->second;
}

void RunPlatform::CountCall(PlatformCall call) {
  // onCall sees the count including this call, before the call's failure check or work.
  const int count = ++callCounts[call];
  if (onCall) onCall(call, count);
}

void RunPlatform::Count(int fd) { ++writes[NameOf(fd)]; }

}  // namespace zok::testing
