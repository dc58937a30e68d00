#include "run/enter_directories.h"

#include "run/run.h"
#include "support/platform.h"

namespace zok {

// Every relative path of zok.cfg, and zok.cfg and zok.dat themselves, are found in the
// last directory entered.
bool EnterDirectories(const std::vector<std::string>& directories) {
  for (const std::string& directory : directories) {
    std::string reason;
    if (!EnterDirectory(directory, &reason)) {
      CommandLineError("cannot enter directory " + directory + ": " + reason);
      return false;
    }
  }
  return true;
}

}  // namespace zok
