// Command-line switches and the run mode they choose.

#ifndef ZOK_RUN_SWITCHES_H_
#define ZOK_RUN_SWITCHES_H_

#include <string>
#include <vector>

#include "config/settings.h"

namespace zok {

inline constexpr std::size_t kMaxSwitches = 26;

/// The switch letters in command-line order, upper-cased, at most 26.
struct SwitchTable {
  std::string letters;
};

/// An argument that begins with "/" or "-" and has at least two characters is a switch;
/// its second character, upper-cased, is the letter. Other arguments are ignored.
SwitchTable CollectSwitches(const std::vector<std::string>& args);
[[nodiscard]] bool HasSwitch(const SwitchTable& table, char letter);
/// AllProcessing; S makes it StatsOnly; U makes it UpgradeOnly and wins over S.
RunMode ChooseRunMode(const SwitchTable& table);

}  // namespace zok

#endif  // ZOK_RUN_SWITCHES_H_
