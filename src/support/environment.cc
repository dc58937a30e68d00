/*
 * Asks the platform for a network file system; the multitasker name stays empty here, so anyFound
 * follows networkFound alone.
 */
#include "support/environment.h"

#include "support/platform.h"

namespace zok {

EnvironmentInfo DetectEnvironment() {
  EnvironmentInfo info;
  info.network = Platform::Get().NetworkFileSystem();
  info.multitaskerFound = !info.multitasker.empty();
  info.networkFound = !info.network.empty();
  info.anyFound = info.multitaskerFound || info.networkFound;
  return info;
}

}  // namespace zok
