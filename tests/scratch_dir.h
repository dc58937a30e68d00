// A scratch directory that lives as long as the test needs it, and whole files read
// and written as bytes.

#ifndef ZOK_TESTS_SCRATCH_DIR_H_
#define ZOK_TESTS_SCRATCH_DIR_H_

#include <string>

namespace zok::testing {

/// A fresh directory under the system's temporary directory, removed with everything
/// in it when the object goes. path() is empty when it could not be made.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  /// Path of `name` inside the directory.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Replaces the file at `path` by exactly `bytes`.
void WriteBytes(const std::string& path, const std::string& bytes);

/// Every byte of the file at `path`; empty when it cannot be read.
std::string ReadBytes(const std::string& path);

}  // namespace zok::testing

#endif  // ZOK_TESTS_SCRATCH_DIR_H_
