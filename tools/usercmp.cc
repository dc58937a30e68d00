// usercmp: tells whether a USERS.BBS holds only whole records, after a run was killed.
//
//   usercmp ORIGINAL EXPECTED ACTUAL
//
// ORIGINAL is the user file before the run, EXPECTED the same file after a complete run
// (each record changed at most once, so a record has exactly these two whole forms).
// Prints "records N original A changed B torn T" and the numbers of up to ten torn
// records; exit code 0 when no record is torn and the sizes agree, 1 otherwise, 2 for a
// usage error.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "users/user_record.h"

namespace {

bool ReadWhole(const char* path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  *bytes = all.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: usercmp ORIGINAL EXPECTED ACTUAL\n");
    return 2;
  }
  std::string original, expected, actual;
  if (!ReadWhole(argv[1], &original) || !ReadWhole(argv[2], &expected) ||
      !ReadWhole(argv[3], &actual)) {
    std::fprintf(stderr, "usercmp: cannot read the files\n");
    return 2;
  }
  if (original.size() != expected.size() || actual.size() != original.size() ||
      original.size() % zok::users_bbs::kRecordSize != 0) {
    std::printf("sizes differ: original %zu expected %zu actual %zu\n", original.size(),
                expected.size(), actual.size());
    return 1;
  }
  const std::size_t records = original.size() / zok::users_bbs::kRecordSize;
  std::size_t same = 0, changed = 0, torn = 0;
  std::string tornList;
  for (std::size_t n = 0; n < records; ++n) {
    const std::size_t at = n * zok::users_bbs::kRecordSize;
    const auto record = [&](const std::string& bytes) {
      return std::string_view(bytes).substr(at, zok::users_bbs::kRecordSize);
    };
    if (record(actual) == record(original)) {
      ++same;
    } else if (record(actual) == record(expected)) {
      ++changed;
    } else if (++torn <= 10) {
      tornList += ' ';
      tornList += std::to_string(n);
    }
  }
  std::printf("records %zu original %zu changed %zu torn %zu\n", records, same, changed, torn);
  if (torn > 0) std::printf("torn records:%s\n", tornList.c_str());
  return torn == 0 ? 0 : 1;
}
