/*
 * Lists every file this run replaces: the last-run file, the subscription list when set, and the
 * statistics screen in its three extensions. It then sweeps each directory their new files are
 * made in for ZOK's old unfinished new files, naming each one it removes.
 */
#include "run/stale_files.h"

#include <set>
#include <string>
#include <vector>

#include "support/console.h"
#include "support/platform.h"
#include "support/shared_file.h"

namespace zok {

void RemoveStaleFiles(const Settings& settings, std::string_view lastRunFile) {
  std::vector<std::string> replaced = {std::string(lastRunFile)};
  if (!settings.sublist.empty()) replaced.push_back(settings.sublist);
  if (!settings.statscrn.empty()) {
    for (const char* extension : {".ASC", ".ANS", ".AVT"}) {
      replaced.push_back(settings.statscrn + extension);
    }
  }
  // The new file is made beside the file a link leads to, not beside the link.
  std::set<std::string> directories;
  for (const std::string& name : replaced) directories.insert(ReplacementDirectory(name));
  Platform& platform = Platform::Get();
  for (const std::string& directory : directories) {
    for (const std::string& path :
         platform.RemoveStaleUniqueFiles(directory, kStaleFileAgeSeconds)) {
      Diagnostic(path + ": removed; a run that did not finish left it behind");
    }
  }
}

}  // namespace zok
