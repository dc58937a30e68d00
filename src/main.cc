// zok: the nightly user-level and notification run beside a RemoteAccess BBS.

#include <string>
#include <vector>

#include "run/run.h"

int main(int argc, char** argv) {
  return zok::RunZok(std::vector<std::string>(argv + 1, argv + argc));
}
