#include "run_platform.h"

namespace zok::testing {
namespace {

std::string NameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace

ErrorCode RunPlatform::Open(std::string_view path, OpenMode mode, int* fd) {
  const ErrorCode code = target().Open(path, mode, fd);
  if (code == kOk) names_[*fd] = NameOf(path);
  return code;
}

ErrorCode RunPlatform::CreateUniqueFile(std::string_view directory, std::string* path, int* fd) {
  const ErrorCode code = target().CreateUniqueFile(directory, path, fd);
  if (code == kOk) names_[*fd] = NameOf(*path);
  return code;
}

ErrorCode RunPlatform::Close(int fd) {
  names_.erase(fd);
  return target().Close(fd);
}

ErrorCode RunPlatform::WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) {
  Count(fd);
  std::int64_t size = 0;
  if (target().Size(fd, &size) == kOk && offset > size) {
    writesPastEnd.push_back(names_[fd] + " at " + std::to_string(offset) + " of " +
                            std::to_string(size));
  }
  return target().WriteAt(fd, offset, buffer, count);
}

ErrorCode RunPlatform::Append(int fd, const void* buffer, std::size_t count) {
  Count(fd);
  return target().Append(fd, buffer, count);
}

void RunPlatform::Count(int fd) { ++writes[names_[fd]]; }

}  // namespace zok::testing
