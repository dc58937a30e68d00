// New files that a run killed while it replaced zok.dat, the subscription list or a
// statistics screen left behind, removed by the next run.

#ifndef ZOK_RUN_STALE_FILES_H_
#define ZOK_RUN_STALE_FILES_H_

#include <string_view>

#include "config/settings.h"

namespace zok {

/// A new file not changed for this long is no run's work in progress.
inline constexpr int kStaleFileAgeSeconds = 3600;

/// Removes ZOK's own new files (and only those, by the name only ZOK makes) that are
/// older than kStaleFileAgeSeconds from the directories where this run replaces files,
/// and names each on standard error. Call it only while holding the run lock: no other
/// run of this BBS is then writing one.
void RemoveStaleFiles(const Settings& settings, std::string_view lastRunFile);

}  // namespace zok

#endif  // ZOK_RUN_STALE_FILES_H_
