// zok: the nightly user-level and notification run beside a RemoteAccess BBS.

#include <string>
#include <vector>

#include "run/run.h"
#include "run/switches.h"
#include "support/platform.h"

namespace {

// -C DIR: the whole run happens as if it had been started in DIR, so that every relative
// path of zok.cfg, and zok.cfg and zok.dat themselves, are found there. A directory that
// cannot be entered stops the run before anything is read.
bool EnterDirectories(const std::vector<std::string>& directories) {
  for (const std::string& directory : directories) {
    std::string reason;
    if (!zok::EnterDirectory(directory, &reason)) {
      zok::CommandLineError("cannot enter directory " + directory + ": " + reason);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: no file of the run may become standard output.
  if (const zok::ErrorCode code = zok::SetUpProcess(); code != zok::kOk) return code;
  const zok::CommandLine line =
      zok::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.action == zok::CommandAction::kRun && !EnterDirectories(line.directories)) {
    return zok::kUsageExitCode;
  }
  return zok::RunZok(line);
}
