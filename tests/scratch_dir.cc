/*
 * Makes a uniquely named directory under the system temporary directory and removes its whole tree
 * on destruction, beside whole-file byte helpers.
 */
#include "scratch_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace zok::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "zok_test_XXXXXX").string();
  // mkdtemp fills in the X characters in place, so the buffer must be writable. On failure path_
  // stays empty and nothing is removed.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // Binary mode keeps CR LF and 0x1A bytes as they are.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zok::testing
