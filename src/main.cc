// zok: the nightly user-level and notification run beside a RemoteAccess BBS.

#include <string>
#include <vector>

#include "run/run.h"
#include "support/platform.h"

int main(int argc, char** argv) {
  // Before anything is opened: no file of the run may become standard output.
  if (const zok::ErrorCode code = zok::SetUpProcess(); code != zok::kOk) return code;
  return zok::RunZok(std::vector<std::string>(argv + 1, argv + argc));
}
