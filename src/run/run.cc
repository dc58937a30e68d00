#include "run/run.h"

#include <string>

#include "notify/msgid_serial.h"
#include "notify/notification.h"
#include "run/config_reader.h"
#include "run/journal_recovery.h"
#include "run/last_run.h"
#include "run/switches.h"
#include "support/activity_log.h"
#include "support/console.h"
#include "support/environment.h"
#include "support/platform.h"
#include "support/screen_file_set.h"
#include "support/version.h"
#include "users/statistics_screen.h"
#include "users/subscription_list.h"
#include "users/user_pass.h"
#include "users/user_statistics.h"

namespace zok {

namespace {

constexpr const char* kUsage =
    "Usage: zok [-C DIR] [/S] [/U]\n"
    "       zok --help | --version\n"
    "\n"
    "Runs in the current directory, which holds zok.cfg and zok.dat.\n"
    "  -C DIR, --directory DIR\n"
    "      run in DIR instead, as if started there\n"
    "  /S  statistics screen only: no user record, message or list is changed\n"
    "  /U  level rules, subscriptions and greetings only: no statistics screen\n"
    "Switches may also be written -S, -U, in any case; /U wins over /S.\n"
    "  --help, -h, -?, /?  this text; --version  the program's name and version\n"
    "Exit code: 0 done, 1 stopped by a reported error, 2 a command line refused or\n"
    "a directory that cannot be entered (nothing is touched then), else the DOS\n"
    "error number of an I/O failure, which the console line explains.";

// Everything one run keeps from start to end.
struct Run {
  RunMode mode = RunMode::kAllProcessing;
  EnvironmentInfo environment;
  Settings settings;
  ActivityLog log;
  SubscriptionList subscriptions;
  MsgIdSerials serials;
  NotificationJournal journal;
  EarlierNotifications earlier;
  DateTimeParts date;
  std::string today;
  std::string lastRun;
  bool processNewUsers = false;
  UserStatistics stats;
  ScreenFileSet screen;
};

void WriteBanner() {
  ConsoleStatus(std::string(" ") + kProgramName + ": Tierfold for RemoteAccess 2.0x");
  ConsoleStatus(" Written by the ZOK developers; built for Linux sysops");
  ConsoleLine("");
}

// The multinode decision and the warnings about a forgotten multinode setting.
void DecideMultinode(Run* run) {
  Settings& s = run->settings;
  if (s.multinodeConditional) s.multinode = run->environment.anyFound;
  if (s.multinode) return;
  const EnvironmentInfo& env = run->environment;
  if (env.multitaskerFound) {
    ConsoleStatus(" Warning: " + env.multitasker + " running but multinode mode not enabled.");
  }
  if (env.networkFound) {
    ConsoleStatus(" Warning: " + env.network + " running but multinode mode not enabled.");
  }
}

Outcome CheckTemplates(Run* run) {
  const Settings& s = run->settings;
  const struct {
    const std::string& path;
    bool active;
  } checks[] = {
      {s.hellotext, s.helloActive},
      {s.callstext, s.callsActive},
      {s.uplktext, s.uploadActive},
      {s.msgstext, s.messagesActive},
      {s.ruptext, s.ratioActive},
      {s.rdowntext, s.ratioActive},
      {s.subtext, !run->subscriptions.entries.empty()},
  };
  for (const auto& check : checks) {
    if (Outcome outcome = CheckTemplateFile(check.path, check.active, &run->log); !outcome.ok()) {
      return outcome;
    }
  }
  return Outcome::Continue();
}

// Reads zok.dat and decides whether this run greets new users.
Outcome DecideNewUsers(Run* run) {
  const bool report = run->settings.report;
  ErrorCode error;
  if (ReadLastRun(kLastRunFileName, &run->lastRun, &error)) {
    if (error != kOk) return IoFailure(error, "reading", kLastRunFileName);
    if (report) {
      ConsoleWrite(std::string(1, kStatusMark) + " ZOK was last run on " + run->lastRun);
    }
  } else {
    run->lastRun = run->today;
  }
  if (IsProcessingRun(run->mode) && run->settings.helloActive) {
    run->processNewUsers = run->lastRun != run->today;
    if (report) {
      ConsoleLine(run->processNewUsers ? "; Processing new users"
                                       : "; New users have been processed today");
    }
  } else {
    run->processNewUsers = false;
    ConsoleLine("");
  }
  return Outcome::Continue();
}

void WriteSettingsLine(const Run& run) {
  if (!run.settings.report) return;
  std::string line = " Settings: ";
  if (run.settings.multinode) line += "Multinode ";
  switch (run.mode) {
    case RunMode::kAllProcessing:
      line += "Allprocessing ";
      break;
    case RunMode::kStatsOnly:
      line += "Stats_only ";
      break;
    case RunMode::kUpgradeOnly:
      line += "Upgrade_only ";
      break;
  }
  if (run.processNewUsers) line += "Newusers ";
  ConsoleStatus(line);
  ConsoleLine("");
}

Outcome ScreenStep(const Run& run, ErrorCode code) {
  if (code == kOk) return Outcome::Continue();
  return IoFailure(code, "writing", run.screen.errorPath());
}

Outcome LogWrite(Run* run, std::string_view text) {
  if (const ErrorCode code = run->log.Write(text); code != kOk) {
    return IoFailure(code, "writing", run->log.path());
  }
  return Outcome::Continue();
}

// The warnings about zok.cfg, and the locations that stop the run, go to standard error
// only: the console and the log keep every byte they had.
void WriteConfigDiagnostics(const LineNotes& notes) {
  for (const LineNote& note : notes) {
    if (note.kind != LineNoteKind::kRefused) Diagnostic(FormatLineNote(kConfigFileName, note));
  }
}

// Each line not used for a level out of range is named on the console and in the log.
Outcome ReportRefusedLines(Run* run, std::string_view fileName, const LineNotes& notes) {
  for (const LineNote& note : notes) {
    if (note.kind != LineNoteKind::kRefused) continue;
    const std::string text = FormatLineNote(fileName, note);
    ConsoleStatus(" " + text);
    if (Outcome outcome = LogWrite(run, text); !outcome.ok()) return outcome;
  }
  return Outcome::Continue();
}

// A message base location the base would cut: the messages would go where no node reads
// them, so a run that may post one stops as for a base that cannot be opened.
Outcome StopForBaseLocation(Run* run, const LineNotes& notes) {
  if (!IsProcessingRun(run->mode)) return Outcome::Continue();
  for (const LineNote& note : notes) {
    if (note.kind == LineNoteKind::kStop) return FatalError("Error opening message base", &run->log);
  }
  return Outcome::Continue();
}

Outcome Execute(Run* run, const SwitchTable& switches) {
  run->environment = DetectEnvironment();
  WriteBanner();
  run->mode = ChooseRunMode(switches);
  Settings& s = run->settings;
  LineNotes configNotes;
  if (Outcome outcome = ReadSettings(kConfigFileName, run->mode, &s, &configNotes);
      !outcome.ok()) {
    return outcome;
  }
  WriteConfigDiagnostics(configNotes);

  if (const ErrorCode code =
          run->log.Open(s.ralog, s.opuslog ? LogStyle::kOpus : LogStyle::kRemoteAccess, true, true,
                        kProgramName, kProgramTag);
      code != kOk) {
    return IoFailure(code, "opening", s.ralog);
  }
  DecideMultinode(run);
  if (Outcome outcome = ReportRefusedLines(run, kConfigFileName, configNotes); !outcome.ok()) {
    return outcome;
  }
  if (Outcome outcome = StopForBaseLocation(run, configNotes); !outcome.ok()) return outcome;

  const bool processing = IsProcessingRun(run->mode);
  if (processing) {
    if (const ErrorCode code = ReadSubscriptionList(s, &run->subscriptions); code != kOk) {
      return IoFailure(code, "reading", s.sublist);
    }
    Outcome outcome = ReportRefusedLines(run, s.sublist, run->subscriptions.refused);
    if (!outcome.ok()) return outcome;
    if (Outcome outcome = CheckTemplates(run); !outcome.ok()) return outcome;
  }

  run->date = Platform::Get().Now();
  run->today = TodayText(run->date);
  if (Outcome outcome = DecideNewUsers(run); !outcome.ok()) return outcome;
  WriteSettingsLine(*run);

  // Must run under the run lock: two runs delivering the same entry would post it twice.
  if (processing) {
    Outcome outcome = RecoverNotifications(s, run->lastRun, &run->journal, &run->log,
                                           &run->earlier);
    if (!outcome.ok()) return outcome;
  }

  if (s.statisticsActive) {
    Outcome outcome = ScreenStep(*run, WriteStatisticsHeader(&run->screen, s.statscrn));
    if (!outcome.ok()) return outcome;
  }

  PassContext pass;
  pass.settings = &s;
  pass.mode = run->mode;
  pass.processNewUsers = run->processNewUsers;
  pass.lastRun = run->lastRun;
  pass.today = run->today;
  pass.runDate = run->date;
  pass.subscriptions = processing ? &run->subscriptions : nullptr;
  pass.serials = &run->serials;
  pass.log = &run->log;
  pass.journal = processing ? &run->journal : nullptr;
  pass.earlier = &run->earlier;
  if (Outcome outcome = RunUserPass(pass, &run->stats); !outcome.ok()) return outcome;

  if (s.statisticsActive) {
    Outcome outcome = ScreenStep(*run, WriteStatisticsBody(&run->screen, run->stats));
    if (!outcome.ok()) return outcome;
  }
  if (s.report) ConsoleLine("");
  if (s.statisticsActive) {
    Outcome outcome = ScreenStep(*run, WriteStatisticsFooter(&run->screen));
    if (!outcome.ok()) return outcome;
  }

  if (processing) {
    if (const ErrorCode code = WriteLastRun(kLastRunFileName, run->today); code != kOk) {
      return IoFailure(code, "writing", kLastRunFileName);
    }
    if (!run->subscriptions.entries.empty()) {
      if (const ErrorCode code = WriteSubscriptionList(s, run->subscriptions); code != kOk) {
        return IoFailure(code, "writing", s.sublist);
      }
    }
    // Only now: until zok.dat and the list say so, the journal is what tells the next
    // run whom this one greeted and whose subscription it applied.
    if (const ErrorCode code = run->journal.Discard(); code != kOk) {
      return IoFailure(code, "removing", run->journal.path());
    }
  }

  if (Outcome outcome = LogWrite(run, "ZOK done."); !outcome.ok()) return outcome;
  ConsoleStatus(" ZOK done.");
  if (const ErrorCode code = run->log.Close(); code != kOk) {
    return IoFailure(code, "closing", run->log.path());
  }
  ConsoleLine("");
  return Outcome::Exit(0);
}

// Line by line: a line end inside a console text would show as its glyph.
void WriteUsage() {
  std::string_view rest = kUsage;
  while (true) {
    const std::size_t end = rest.find('\n');
    ConsoleLine(rest.substr(0, end));
    if (end == std::string_view::npos) return;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

void CommandLineError(std::string_view text) {
  Platform::Get().WriteDiagnostic("zok: " + std::string(text) + "\n");
}

int RunZok(const CommandLine& line) {
  switch (line.action) {
    case CommandAction::kHelp:
      WriteUsage();
      return 0;
    case CommandAction::kVersion:
      ConsoleLine(kProgramName);
      return 0;
    case CommandAction::kRefuse:
      CommandLineError(line.refusal);
      Platform::Get().WriteDiagnostic(std::string(kUsage) + "\n");
      return kUsageExitCode;
    case CommandAction::kRun:
      break;
  }
  // The preview and the check hook in here; until they are built, a run that was asked
  // for one of them must not start a real one in its place.
  if (line.check || line.dryRun || line.showMessages) {
    CommandLineError("--check, --dry-run and --show-messages are not available yet");
    return kUsageExitCode;
  }
  Run run;
  return Execute(&run, line.switches).exitCode();
}

}  // namespace zok
