// The check (--check): everything a run would read, looked at without changing a byte,
// and one line on standard output per finding, naming the file and, where there is one,
// the line: a problem changes what a run does or stops it, a note needs no action.

#ifndef ZOK_RUN_CHECK_H_
#define ZOK_RUN_CHECK_H_

#include "config/settings.h"

namespace zok {

/// Checks zok.cfg, the templates, USERS.BBS, the message base, the subscription list and
/// the files a run in `mode` writes. Answers 1 when a problem was found, 0 when there
/// were notes only or nothing.
/// Opens nothing for writing, creates nothing and takes no lock.
int CheckConfiguration(RunMode mode);

}  // namespace zok

#endif  // ZOK_RUN_CHECK_H_
