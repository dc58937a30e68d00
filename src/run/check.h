// The check (--check): everything a run would read, looked at without changing a byte,
// and one line on standard output per thing the sysop should fix, naming the file and,
// where there is one, the line.

#ifndef ZOK_RUN_CHECK_H_
#define ZOK_RUN_CHECK_H_

#include "config/settings.h"

namespace zok {

/// Checks zok.cfg, the templates, USERS.BBS, the message base, the subscription list and
/// the files a run in `mode` writes. Answers 0 when nothing was found, 1 otherwise.
/// Opens nothing for writing, creates nothing and takes no lock.
int CheckConfiguration(RunMode mode);

}  // namespace zok

#endif  // ZOK_RUN_CHECK_H_
