#include "run/switches.h"

#include <algorithm>
#include <string_view>

#include "support/text.h"

namespace zok {

namespace {

// A DOS sysop types /?, a Unix one -h or --help.
bool AsksForHelp(std::string_view arg) {
  return arg == "--help" || arg == "/?" || arg == "-?" || arg == "-h";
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
