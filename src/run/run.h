// The program: one run from the banner to the exit code.

#ifndef ZOK_RUN_RUN_H_
#define ZOK_RUN_RUN_H_

#include <string_view>

#include "run/switches.h"
#include "support/version.h"

namespace zok {

/// Writes "zok: " and the text to standard error as one line. The text may hold bytes of
/// the command line; they go out as given, not converted from code page 437.
void CommandLineError(std::string_view text);

/// Does what the parsed command line asks, in the current directory (the caller has
/// entered the directories of -C already), and answers the exit code: 0; 1 for a
/// reported fatal condition; kUsageExitCode for a refused command line, after the usage
/// on standard error; or the DOS error number of an unexpected I/O failure. Help and
/// version print and answer 0. Help, version and a refusal touch no file.
int RunZok(const CommandLine& line);

}  // namespace zok

#endif  // ZOK_RUN_RUN_H_
