#include "run/switches.h"

#include "support/text.h"

namespace zok {

SwitchTable CollectSwitches(const std::vector<std::string>& args) {
  SwitchTable table;
  for (const std::string& arg : args) {
    if (table.letters.size() >= kMaxSwitches) break;
    if (arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-')) {
      table.letters += UpperText(arg.substr(1, 1));
    }
  }
  return table;
}

bool HasSwitch(const SwitchTable& table, char letter) {
  return table.letters.find(UpperText(std::string(1, letter))[0]) != std::string::npos;
}

RunMode ChooseRunMode(const SwitchTable& table) {
  RunMode mode = RunMode::kAllProcessing;
  if (HasSwitch(table, 'S')) mode = RunMode::kStatsOnly;
  if (HasSwitch(table, 'U')) mode = RunMode::kUpgradeOnly;
  return mode;
}

}  // namespace zok
