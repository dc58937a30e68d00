// The command line: ZOK's own options, the DOS switches and the run mode they choose.

#ifndef ZOK_RUN_SWITCHES_H_
#define ZOK_RUN_SWITCHES_H_

#include <string>
#include <vector>

#include "config/settings.h"

namespace zok {

inline constexpr std::size_t kMaxSwitches = 26;

/// Exit status of a command line ZOK refuses (an unknown "--" option, an option without
/// its value) and of a directory given with -C that cannot be entered. Nothing has been
/// touched when a run ends with it.
inline constexpr int kUsageExitCode = 2;

/// The switch letters in command-line order, upper-cased, at most 26.
struct SwitchTable {
  std::string letters;
};

/// What the command line asks for.
enum class CommandAction {
  kRun,      // a run in the mode the switches choose; the reserved options are flags beside it
  kHelp,     // --help, or "/" or "-" with ?, h or H (-h, /HELP, -help) anywhere: the usage
  kVersion,  // --version anywhere (and no help): print the program name, touch nothing
  kRefuse,   // an argument ZOK cannot take: the usage on standard error, touch nothing.
             // Besides the options, only /S and /U (also -S, -u; only the letter after
             // the "/" or "-" counts) are taken; any other word is refused.
};

/// The command line taken apart. Help wins over version, version over a refusal, and a
/// refusal over everything else, wherever the arguments stand.
struct CommandLine {
  CommandAction action = CommandAction::kRun;
  /// Why the command line was refused (kRefuse), for standard error.
  std::string refusal;
  /// -C DIR, --directory DIR, --directory=DIR: entered in the order given, each relative
  /// to the one before, before anything else is read.
  std::vector<std::string> directories;
  /// Options recognised but not built yet; a run with any of them set must not start.
  bool check = false;         // --check
  bool dryRun = false;        // --dry-run
  bool showMessages = false;  // --show-messages
  /// The letters of the switches S and U, in command-line order.
  SwitchTable switches;
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

/// An argument that begins with "/" or "-" and has at least two characters is a switch;
/// its second character, upper-cased, is the letter. Other arguments are ignored (the
/// command line has refused them by then).
SwitchTable CollectSwitches(const std::vector<std::string>& args);
[[nodiscard]] bool HasSwitch(const SwitchTable& table, char letter);
/// AllProcessing; S makes it StatsOnly; U makes it UpgradeOnly and wins over S.
RunMode ChooseRunMode(const SwitchTable& table);

}  // namespace zok

#endif  // ZOK_RUN_SWITCHES_H_
