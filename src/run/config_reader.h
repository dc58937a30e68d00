// zok.cfg: keyword lines read into the Settings record.

#ifndef ZOK_RUN_CONFIG_READER_H_
#define ZOK_RUN_CONFIG_READER_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/line_note.h"
#include "config/settings.h"
#include "support/outcome.h"

namespace zok {

inline constexpr std::string_view kConfigFileName = "zok.cfg";

/// Splits one line into a lower-cased keyword and its value. Answers false for a line
/// to skip: empty, only blanks, or ";" as its very first character. Only the space is
/// a blank; a tab is an ordinary character.
[[nodiscard]] bool ParseConfigLine(std::string_view line, std::string* keyword, std::string* value);

/// Applies one keyword line (line `lineNumber` of the file) to the settings. An unknown
/// keyword is ignored with a warning. A number that does not parse or lies outside its
/// field's range is never replaced by a fallback: the line is refused, not used, and a
/// refusal goes to *notes (a refused ratiofree keeps every ratio rule from being used,
/// a refused subsec every subscription entry without its own level, and a refused
/// msgboard stops the Hudson runs that may post). A number followed by blanks and ";"
/// is read with a warning. Other doubtful lines get a warning.
void ApplyConfigLine(std::string_view keyword, std::string_view value, int lineNumber,
                     Settings* settings, LineNotes* notes);

/// A rule line's value as read: fromLevel, threshold and toLevel; and, when a part is
/// missing, does not parse or lies outside 0-65535, what was wrong: such a rule is
/// never used (a 0 in its place moved whole levels of users).
struct RuleReading {
  LevelRule rule;
  std::string refusal;  // "" for a rule to use
};
RuleReading ReadLevelRule(std::string_view value);

/// The values computed from the others once the file is read, in their fixed order:
/// rapath's trailing "\", statisticsActive, the active flags, msgname, areaId.
void DeriveSettings(RunMode mode, Settings* settings);

/// The longest message base location kept whole: rapath without its trailing "\" for
/// a Hudson base, msgpath for a JAM base.
inline constexpr std::size_t kMaxBaseLocation = 124;

/// Adds a note that stops the run when the message base location of the settings is
/// longer than a base keeps, or when a Hudson base has no board because its msgboard
/// line was refused: its messages would go where no node reads them.
void CheckBaseLocation(const Settings& settings, int rapathLine, int msgpathLine, int msgboardLine,
                       LineNotes* notes);

/// Where the values of a zok.cfg came from, for messages that name the line.
struct SettingLines {
  std::map<std::string, int> keywords;  // each keyword read: the line of its last use
  // The line of each rule kept in the Settings lists, in list order.
  std::vector<int> callsRules, uploadRules, messageRules, ratioRules;
};

/// Reads `path` (zok.cfg in the current directory, found in any case) into *settings,
/// which holds the defaults, then derives; *notes gets what the sysop should hear about
/// the file's lines, in file order, and last the location check. A missing file writes
/// its console line and stops the run with 1; a read error stops it with the error's
/// number.
/// With `lines`, also where each value came from.
Outcome ReadSettings(std::string_view path, RunMode mode, Settings* settings, LineNotes* notes,
                     SettingLines* lines = nullptr);

}  // namespace zok

#endif  // ZOK_RUN_CONFIG_READER_H_
