// A run as the superuser (a cron line in root's crontab, a test by hand) on a BBS whose
// files belong to the BBS's own user: every file it writes keeps its owner or takes its
// directory's, so the next run as that user can still open and replace them; the
// sysop is told which files go to whom.

#ifndef ZOK_RUN_ROOT_RUN_H_
#define ZOK_RUN_ROOT_RUN_H_

#include "config/settings.h"

namespace zok {

/// When the process runs as the superuser and a file the run in `mode` may write (or
/// its directory, for one it would create) belongs to somebody else, writes one line
/// per such file on standard error: "zok: running as root: zok.dat will belong to
/// bbs:bbs". Silent otherwise: a BBS that is root's own stays root's.
void TellRootRun(const Settings& settings, RunMode mode);

}  // namespace zok

#endif  // ZOK_RUN_ROOT_RUN_H_
