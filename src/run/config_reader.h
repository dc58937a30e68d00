// zok.cfg: keyword lines read into the Settings record.

#ifndef ZOK_RUN_CONFIG_READER_H_
#define ZOK_RUN_CONFIG_READER_H_

#include <string>
#include <string_view>

#include "config/settings.h"
#include "support/outcome.h"

namespace zok {

inline constexpr std::string_view kConfigFileName = "zok.cfg";

/// Splits one line into a lower-cased keyword and its value. Answers false for a line
/// to skip: empty, only blanks, or ";" as its very first character. Only the space is
/// a blank; a tab is an ordinary character.
[[nodiscard]] bool ParseConfigLine(std::string_view line, std::string* keyword, std::string* value);

/// Applies one keyword line to the settings; unknown keywords are ignored.
void ApplyConfigLine(std::string_view keyword, std::string_view value, Settings* settings);

/// Parses the three numbers of a rule line; a part that is not a valid number gives 0.
LevelRule ParseLevelRule(std::string_view value);

/// The values computed from the others once the file is read, in their fixed order:
/// rapath's trailing "\", statisticsActive, the active flags, msgname, areaId.
void DeriveSettings(RunMode mode, Settings* settings);

/// Reads `path` (zok.cfg in the current directory, found in any case) into *settings,
/// which holds the defaults, then derives. A missing file writes its console line and
/// stops the run with 1; a read error stops it with the error's number.
Outcome ReadSettings(std::string_view path, RunMode mode, Settings* settings);

}  // namespace zok

#endif  // ZOK_RUN_CONFIG_READER_H_
