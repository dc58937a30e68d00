#include "run_platform.h"

namespace zok::testing {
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

void RunPlatform::Count(int fd) { ++writes[names_[fd]]; }

}  // namespace zok::testing
