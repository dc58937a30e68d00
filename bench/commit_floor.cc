// commit_floor: the cost of committing alone, the floor under a run that commits.
//
//   commit_floor FILE COUNT [RECORD_SIZE]
//
// Creates FILE, then COUNT times appends one record of RECORD_SIZE bytes (default 256)
// and commits it, through the same platform calls the program uses (a write at the end,
// then fdatasync). A run that commits COUNT times cannot be faster than this.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "support/platform.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: commit_floor FILE COUNT [RECORD_SIZE]\n";
    return 2;
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  const long size = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 256;
  if (count < 0 || size <= 0) {
    std::cerr << "commit_floor: COUNT must be 0 or more, RECORD_SIZE more than 0\n";
    return 2;
  }
  zok::File file;
  if (zok::Platform::Get().OpenFile(argv[1], zok::OpenMode::kCreate, &file) != zok::kOk) {
    std::cerr << "commit_floor: cannot create " << argv[1] << "\n";
    return 1;
  }
  std::vector<unsigned char> record(static_cast<std::size_t>(size), 'x');
  for (long i = 0; i < count; ++i) {
    if (file.WriteAt(i * size, record.data(), record.size()) != zok::kOk ||
        file.Sync() != zok::kOk) {
      std::cerr << "commit_floor: cannot write " << argv[1] << "\n";
      return 1;
    }
  }
  return file.Close() == zok::kOk ? 0 : 1;
}
