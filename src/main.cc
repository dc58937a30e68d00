// zok: the nightly user-level and notification run beside a RemoteAccess BBS.

#include <string>
#include <vector>

#include "run/enter_directories.h"
#include "run/run.h"
#include "run/switches.h"
#include "support/platform.h"

int main(int argc, char** argv) {
  // Before anything is opened: no file of the run may become standard output.
  if (const zok::ErrorCode code = zok::SetUpProcess(); code != zok::kOk) return code;
  const zok::CommandLine line =
      zok::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  // -C DIR: the whole run happens as if it had been started in DIR.
  if (line.action == zok::CommandAction::kRun && !zok::EnterDirectories(line.directories)) {
    return zok::kUsageExitCode;
  }
  return zok::RunZok(line);
}
