#include "run_platform.h"

#include <cstdlib>

#include "support/date_time.h"

namespace zok::testing {
namespace {

std::int16_t Number(std::string_view text, std::size_t at, std::size_t digits) {
  return static_cast<std::int16_t>(std::atoi(std::string(text.substr(at, digits)).c_str()));
}

}  // namespace

DateTimeParts ParseRunTime(std::string_view text) {
  DateTimeParts parts;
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
  const std::size_t slash = path.find_last_of("\\/");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

ErrorCode RunPlatform::Open(std::string_view path, OpenMode mode, int* fd) {
  const ErrorCode code = PlatformWrapper::Open(path, mode, fd);
  if (code == kOk) names_[*fd] = UpperFileName(path);
  return code;
}

ErrorCode RunPlatform::CreateUniqueFile(std::string_view directory, std::string* path, int* fd) {
  const ErrorCode code = PlatformWrapper::CreateUniqueFile(directory, path, fd);
  if (code == kOk) names_[*fd] = UpperFileName(*path);
  return code;
}

ErrorCode RunPlatform::Close(int fd) {
  names_.erase(fd);
  return PlatformWrapper::Close(fd);
}

ErrorCode RunPlatform::WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) {
  Count(fd);
  std::int64_t size = 0;
  if (PlatformWrapper::Size(fd, &size) == kOk && offset > size) {
    writesPastEnd.push_back(names_[fd] + " at " + std::to_string(offset) + " of " +
                            std::to_string(size));
  }
  return PlatformWrapper::WriteAt(fd, offset, buffer, count);
}

ErrorCode RunPlatform::Append(int fd, const void* buffer, std::size_t count) {
  Count(fd);
  return PlatformWrapper::Append(fd, buffer, count);
}

void RunPlatform::CloseAll() {
  for (const auto& [fd, name] : names_) (void)PlatformWrapper::Close(fd);
  names_.clear();
}

void RunPlatform::Count(int fd) { ++writes[names_[fd]]; }

}  // namespace zok::testing
