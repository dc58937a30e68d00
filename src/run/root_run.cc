#include "run/root_run.h"

#include <string>
#include <utility>
#include <vector>

#include "notify/journal_format.h"
#include "run/last_run.h"
#include "run/run_lock.h"
#include "support/console.h"
#include "support/platform.h"

namespace zok {

namespace {

// Who a file will belong to after the run: the one it belongs to now (a replaced file
// keeps its owner and group), or the owner of its directory (a new file gets those).
FileInfo FutureOwner(const std::string& path) {
  Platform& platform = Platform::Get();
  const std::string target = platform.LinkTarget(path);
  if (const FileInfo info = platform.Stat(target); info.exists) return info;
  const std::size_t slash = target.find_last_of("\\/");
  return platform.Stat(slash == std::string::npos ? "." : target.substr(0, slash + 1));
}

}  // namespace

void TellRootRun(const Settings& settings, RunMode mode) {
  Platform& platform = Platform::Get();
  if (!platform.RunsAsSuperuser()) return;
  std::vector<std::string> paths = {settings.rapath + std::string(kRunLockFileName)};
  if (!settings.ralog.empty()) paths.push_back(settings.ralog);
  if (IsProcessingRun(mode)) {
    paths.emplace_back(kLastRunFileName);
    paths.emplace_back(kJournalFileName);
    if (!settings.sublist.empty() && platform.Stat(settings.sublist).exists) {
      paths.push_back(settings.sublist);
    }
  }
  if (settings.statisticsActive) {
    for (const char* extension : {".ASC", ".ANS", ".AVT"})
      paths.push_back(settings.statscrn + extension);
  }
  std::vector<std::pair<std::string, FileInfo>> owners;
  bool foreign = false;
  for (const std::string& path : paths) {
    const FileInfo info = FutureOwner(path);
    if (!info.exists) continue;
    foreign = foreign || info.owner != 0 || info.group != 0;
    owners.emplace_back(path, info);
  }
  if (!foreign) return;
  for (const auto& [path, info] : owners) {
    Diagnostic("running as root: " + path + " will belong to " +
               platform.AccountName(info.owner, false) + ":" +
               platform.AccountName(info.group, true));
  }
}

}  // namespace zok
