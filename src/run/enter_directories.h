// The directories of -C: entered one after the other before a run, as if the program
// had been started in the last of them.

#ifndef ZOK_RUN_ENTER_DIRECTORIES_H_
#define ZOK_RUN_ENTER_DIRECTORIES_H_

#include <string>
#include <vector>

namespace zok {

/// Enters each directory in turn, relative to the one entered before. A directory that
/// cannot be entered is named on standard error and answers false: the run must stop
/// before anything is read.
[[nodiscard]] bool EnterDirectories(const std::vector<std::string>& directories);

}  // namespace zok

#endif  // ZOK_RUN_ENTER_DIRECTORIES_H_
