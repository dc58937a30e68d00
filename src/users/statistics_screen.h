// The user file statistics screen for callers: a coloured title and a table of figures
// about the user base, written through a ScreenFileSet as ASCII, ANSI and Avatar files.
//
// The screen is written in three steps around the user pass: the header before it
// opens the files, the body after it prints the gathered UserStatistics, and the footer
// closes the files. Every function answers the first failure of the screen files (the
// file is in ScreenFileSet::errorPath()).

#ifndef ZOK_USERS_STATISTICS_SCREEN_H_
#define ZOK_USERS_STATISTICS_SCREEN_H_

#include <string>
#include <vector>

#include "support/error_code.h"
#include "support/screen_file_set.h"
#include "users/user_statistics.h"

namespace zok {

/// Names the files statscrn.ASC/.ANS/.AVT, creates them and writes the clear-screen
/// line, the two top lines, an empty line, the title bar between two rules.
[[nodiscard]] ErrorCode WriteStatisticsHeader(ScreenFileSet* screen, const std::string& statscrn);
/// What WriteStatisticsHeader would answer on creating the files, asked without
/// making any; `screen` only names them (errorPath() tells which would fail).
[[nodiscard]] ErrorCode CheckStatisticsFiles(ScreenFileSet* screen, const std::string& statscrn);

/// The eleven lines of the table. With no users at all the averages and percentages
/// are 0: there is nothing to divide by.
[[nodiscard]] ErrorCode WriteStatisticsBody(ScreenFileSet* screen, const UserStatistics& stats);

/// The table's lines as the ASCII screen shows them without its colours, for the
/// console.
std::vector<std::string> StatisticsTableText(const UserStatistics& stats);
/// The closing prompt, the colour reset, and the files closed.
[[nodiscard]] ErrorCode WriteStatisticsFooter(ScreenFileSet* screen);

}  // namespace zok

#endif  // ZOK_USERS_STATISTICS_SCREEN_H_
