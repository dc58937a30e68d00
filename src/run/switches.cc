#include "run/switches.h"

#include <algorithm>
#include <string_view>

#include "support/text.h"

namespace zok {

namespace {

// A DOS sysop types /? or /H, a Unix one -h or --help; only the letter after the "/" or
// "-" counts, so -help and /HELP ask for it too.
bool AsksForHelp(std::string_view arg) {
  if (arg == "--help") return true;
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-') || arg[1] == '-') return false;
  return arg[1] == '?' || arg[1] == 'h' || arg[1] == 'H';
}

bool IsDirectoryOption(std::string_view arg) { return arg == "-C" || arg == "--directory"; }

constexpr std::string_view kDirectoryEquals = "--directory=";

// Answers false, with the reason, for an argument that begins with "--" and is not one
// of ZOK's options. The old rule would have read it as the switch "-", meaning nothing,
// and started a whole run: a misspelt option must not do that.
bool TakeLongOption(std::string_view arg, CommandLine* line) {
  if (arg == "--check") {
    line->check = true;
  } else if (arg == "--dry-run") {
    line->dryRun = true;
  } else if (arg == "--show-messages") {
    line->showMessages = true;
  } else if (arg.starts_with(kDirectoryEquals) && arg.size() > kDirectoryEquals.size()) {
    line->directories.emplace_back(arg.substr(kDirectoryEquals.size()));
  } else if (arg.starts_with(kDirectoryEquals)) {
    line->refusal = "option --directory needs a directory";
    return false;
  } else {
    line->refusal = "unknown option " + std::string(arg);
    return false;
  }
  return true;
}

// Answers false, with the reason, for an argument that is no switch: a word without "/"
// or "-", or a letter other than S and U. Any of them used to be passed over, and the
// run went on as a full one: "-dry-run" changed users.
bool IsSwitch(std::string_view arg, std::string* refusal) {
  // "/srv/bbs" begins like "/S", but a path is never a switch.
  const bool path = arg.size() > 1 && arg[0] == '/' && arg.find('/', 1) != std::string_view::npos;
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-') || path) {
    *refusal = "unexpected argument " + std::string(arg) +
               "; zok takes no file or directory "
               "but after -C";
    return false;
  }
  const char letter = UpperText(arg.substr(1, 1))[0];
  if (letter == 'S' || letter == 'U') return true;
  *refusal = "unknown switch " + std::string(arg);
  CommandLine probe;
  const std::string dashed = "-" + std::string(arg);
  if (arg[0] == '-' && (dashed == "--version" || TakeLongOption(dashed, &probe))) {
    *refusal += "; options begin with --, as in -" + std::string(arg);
  }
  return false;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return AsksForHelp(a); })) {
    line.action = CommandAction::kHelp;
    return line;
  }
  if (std::find(args.begin(), args.end(), "--version") != args.end()) {
    line.action = CommandAction::kVersion;
    return line;
  }
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (IsDirectoryOption(arg)) {
      if (i + 1 == args.size()) {
        line.action = CommandAction::kRefuse;
        line.refusal = "option " + arg + " needs a directory";
        return line;
      }
      // The value is taken whatever it looks like: "-C /srv/bbs" must not leave
      // "/srv/bbs" behind as the switch S.
      line.directories.push_back(args[++i]);
    } else if (arg.starts_with("--")) {
      if (!TakeLongOption(arg, &line)) {
        line.action = CommandAction::kRefuse;
        return line;
      }
    } else if (!IsSwitch(arg, &line.refusal)) {
      line.action = CommandAction::kRefuse;
      return line;
    } else {
      rest.push_back(arg);
    }
  }
  line.switches = CollectSwitches(rest);
  return line;
}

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
