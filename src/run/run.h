// The program: one run from the banner to the exit code.

#ifndef ZOK_RUN_RUN_H_
#define ZOK_RUN_RUN_H_

#include <string>
#include <vector>

namespace zok {

/// Runs ZOK with the command-line arguments (without the program name) in the current
/// directory and answers the exit code: 0, 1 for a reported fatal condition, or the DOS
/// error number of an unexpected I/O failure. "--help" and "--version" print and answer
/// 0 without touching any file.
int RunZok(const std::vector<std::string>& args);

}  // namespace zok

#endif  // ZOK_RUN_RUN_H_
