#include "run/run.h"

#include <string>

#include "notify/msgid_serial.h"
#include "notify/notification.h"
#include "run/check.h"
#include "run/config_reader.h"
#include "run/dry_run.h"
#include "run/journal_recovery.h"
#include "run/last_run.h"
#include "run/root_run.h"
#include "run/run_lock.h"
#include "run/run_summary.h"
#include "run/stale_files.h"
#include "run/switches.h"
#include "support/activity_log.h"
#include "support/console.h"
#include "support/environment.h"
#include "support/error_text.h"
#include "support/platform.h"
#include "support/screen_file_set.h"
#include "support/shared_file.h"
#include "support/version.h"
#include "users/statistics_screen.h"
#include "users/subscription_list.h"
#include "users/user_pass.h"
#include "users/user_statistics.h"

namespace zok {

namespace {

constexpr const char* kUsage =
    "Usage: zok [-C DIR] [/S] [/U] [--dry-run [--show-messages]]\n"
    "       zok [-C DIR] [/S] [/U] --check\n"
    "       zok --help | --version\n"
    "\n"
    "Runs in the current directory, which holds zok.cfg and zok.dat.\n"
    "  -C DIR, --directory DIR, --directory=DIR\n"
    "      run in DIR instead, as if started there\n"
    "  /S  statistics screen only: no user record, message, zok.dat or list changes\n"
    "  /U  level rules, subscriptions and greetings only: no statistics screen\n"
    "Switches may also be written -S, -U, in any case; /U wins over /S.\n"
    "  --dry-run  show what the run would do (what it delivers of a stopped run,\n"
    "      actions, messages, screen figures) and write nothing; with\n"
    "      --show-messages also each message's text\n"
    "  --check  check zok.cfg, the templates, USERS.BBS, the message base, the\n"
    "      subscription list and the files a run writes, and change nothing\n"
    "  --help, -h, -?, /?, /h, -help  this text (any /h... or -h... in any case)\n"
    "  --version  the program's name and version\n"
    "A processing run ends with a summary line on standard error.\n"
    "Exit code: 0 done (--check: no problem found), 1 stopped by a reported error,\n"
    "such as another run busy with the BBS for a minute (--check: a problem\n"
    "found), 2 a command line refused or a directory that cannot be entered\n"
    "(nothing is touched then), else the DOS error number of an I/O failure\n"
    "(2, 3, 5, 29, 30, 33, 100, 101, ...), which the console line explains.";

// Everything one run keeps from start to end.
struct Run {
  RunLock lock;  // first, so that it goes last, after every file of the run
  // A dry run reads what a run reads and writes nothing; the preview shows each action.
  DryRun* dryRun = nullptr;
  RunMode mode = RunMode::kAllProcessing;
  EnvironmentInfo environment;
  Settings settings;
  ActivityLog log;
  SubscriptionList subscriptions;
  MsgIdSerials serials;
  NotificationJournal journal;
  TemplateTexts templates;
  PostingArea posting;
  EarlierNotifications earlier;
  DateTimeParts date;
  std::string today;
  std::string lastRun;
  bool lastRunRead = false;  // lastRun is zok.dat's date, not today taken in its place
  bool processNewUsers = false;
  UserStatistics stats;
  ScreenFileSet screen;
  // What the run did, for the summary line; a run that got as far as its user pass (or
  // as delivering what a stopped run left) says it at its end.
  PassTally tally;
  bool summarize = false;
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
    if (Outcome outcome =
            CheckTemplateFile(check.path, check.active, s, &run->log, &run->templates);
        !outcome.ok()) {
      return outcome;
    }
  }
  return Outcome::Continue();
}

Outcome LogWrite(Run* run, std::string_view text) {
  if (run->dryRun != nullptr) return Outcome::Continue();
  if (const ErrorCode code = run->log.Write(text); code != kOk) {
    return IoFailure(code, "writing", run->log.path());
  }
  return Outcome::Continue();
}

// Reads zok.dat and decides whether this run greets new users.
Outcome DecideNewUsers(Run* run) {
  const bool report = run->settings.report;
  ErrorCode error;
  bool opened = ReadLastRun(kLastRunFileName, &run->lastRun, &error);
  if (opened && error != kOk) {
    // A date that cannot be read is taken as today, as for a file that cannot be
    // opened: greeting everyone again would be worse than greeting nobody tonight.
    Diagnostic(std::string(kLastRunFileName) + ": cannot be read: " + ReasonWithCode(error) +
               "; the last run is taken as today, so no new user is greeted");
    const std::string text = "Error " + std::to_string(error) + " reading " +
                             std::string(kLastRunFileName) + "; last run taken as today";
    if (Outcome outcome = LogWrite(run, text); !outcome.ok()) return outcome;
  }
  if (opened && error == kOk && !IsLastRunDate(run->lastRun)) {
    // Taken as today for the same reason: "03-01-25" compares before every date of this
    // century and would greet the whole board.
    Diagnostic(std::string(kLastRunFileName) + ": \"" + run->lastRun +
               "\" is not a date YY-MM-DD; the last run is taken as today, so no new user "
               "is greeted");
    const std::string text =
        std::string(kLastRunFileName) + " holds no date YY-MM-DD; last run taken as today";
    if (Outcome outcome = LogWrite(run, text); !outcome.ok()) return outcome;
    opened = false;
  }
  if (opened && error == kOk) {
    run->lastRunRead = true;
    if (const std::string behind = ClockBehindText(run->lastRun, run->today); !behind.empty()) {
      Diagnostic(behind);
    }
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

// A file the run must write and cannot: the console line of an I/O failure, and on
// standard error the path and why, which the DOS number alone does not tell.
Outcome WriteFailure(ErrorCode code, std::string_view path) {
  Platform& platform = Platform::Get();
  const FileInfo info = platform.Stat(platform.LinkTarget(path));
  if (info.isDirectory) {
    Diagnostic(std::string(path) + ": cannot be written: it is a directory");
  } else if (info.exists && !info.isRegular) {
    Diagnostic(std::string(path) + ": cannot be written: it is not a regular file");
  }
  return IoFailure(code, "writing", path);
}

Outcome ScreenStep(const Run& run, ErrorCode code) {
  if (code == kOk) return Outcome::Continue();
  return WriteFailure(code, run.screen.errorPath());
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

// One run that may change anything per BBS at a time: every step after this one has
// the BBS to itself until the process ends. A dry run holds up nobody: it only asks
// whether the lock file could be opened, and stops where the run would.
Outcome TakeRunLock(Run* run) {
  if (!RunLockWanted(run->settings.rapath)) return Outcome::Continue();
  const ErrorCode code =
      run->dryRun != nullptr
          ? run->lock.CheckOpenRights(run->settings.rapath)
          : run->lock.Acquire(run->settings.rapath, [] {
              ConsoleStatus(" Another ZOK run is busy with this BBS; waiting for it to finish");
            });
  if (code == kOk) return Outcome::Continue();
  if (code == kLockViolation) {
    return FatalError("Another ZOK run is still busy with this BBS. ZOK aborted.", &run->log);
  }
  // The file holds nothing: one made by another user without the rights ZOK gives it
  // (an older ZOK run as root) can go, and the next run makes it anew for everyone.
  if (code == kAccessDenied && FileExists(run->lock.path())) {
    Diagnostic(run->lock.path() + ": this user may not write it; it holds nothing, so remove " +
               "it (or make it writable for everyone) and ZOK makes it anew, mode 666");
  }
  return IoFailure(code, "opening", run->lock.path());
}

// zok.dat and the subscription list are the run's memory: a run that changed users
// and then could not write them would greet and upgrade the same users again next
// time, a message each. So they must be writable before the pass begins. A dry run
// asks without making the trial file.
Outcome CheckRunMemory(const Run& run) {
  if (!IsProcessingRun(run.mode)) return Outcome::Continue();
  const auto check = run.dryRun != nullptr ? CheckReplaceRights : CheckReplaceable;
  if (const ErrorCode code = check(kLastRunFileName); code != kOk) {
    return WriteFailure(code, kLastRunFileName);
  }
  if (run.subscriptions.entries.empty()) return Outcome::Continue();
  if (const ErrorCode code = check(run.settings.sublist); code != kOk) {
    return WriteFailure(code, run.settings.sublist);
  }
  return Outcome::Continue();
}

Outcome WriteRunMemory(Run* run) {
  if (!IsProcessingRun(run->mode)) return Outcome::Continue();
  // Every message is stored: the last one's done mark goes to disk before anything of
  // the end, so that no message of a run that got this far is ever looked for again.
  if (const ErrorCode code = run->journal.SettleMarks(); code != kOk) {
    return IoFailure(code, "writing", run->journal.path());
  }
  if (const ErrorCode code = WriteLastRun(kLastRunFileName, run->today); code != kOk) {
    return WriteFailure(code, kLastRunFileName);
  }
  if (!run->subscriptions.entries.empty()) {
    if (const ErrorCode code = WriteSubscriptionList(run->settings, run->subscriptions);
        code != kOk) {
      return WriteFailure(code, run->settings.sublist);
    }
  }
  // Only now: until zok.dat and the list say so, the journal is what tells the next run
  // whom this one greeted and whose subscription it applied. Marked first, so that a
  // run stopped before the file goes holds back nothing of the next night's list.
  if (const ErrorCode code = run->journal.MarkMemoryWritten(); code != kOk) {
    return IoFailure(code, "writing", run->journal.path());
  }
  if (const ErrorCode code = run->journal.Discard(); code != kOk) {
    return IoFailure(code, "removing", run->journal.path());
  }
  return Outcome::Continue();
}

Outcome Execute(Run* run, const SwitchTable& switches) {
  run->environment = DetectEnvironment();
  WriteBanner();
  if (run->dryRun != nullptr) run->dryRun->ShowStart();
  run->mode = ChooseRunMode(switches);
  Settings& s = run->settings;
  LineNotes configNotes;
  if (Outcome outcome = ReadSettings(kConfigFileName, run->mode, &s, &configNotes);
      !outcome.ok()) {
    return outcome;
  }
  WriteConfigDiagnostics(configNotes);
  if (run->dryRun != nullptr) run->dryRun->Bind(&s, &run->templates, &run->log);

  // A dry run goes the real run's way, asking at each file it would write or replace
  // whether it could, and stops where the real run would stop.
  const bool writing = run->dryRun == nullptr;
  if (writing) TellRootRun(s, run->mode);
  if (const ErrorCode code =
          writing ? run->log.Open(s.ralog, s.opuslog ? LogStyle::kOpus : LogStyle::kRemoteAccess,
                                  true, true, kProgramName, kProgramTag)
                  : ActivityLog::CheckOpenRights(s.ralog);
      code != kOk) {
    return IoFailure(code, "opening", s.ralog);
  }
  DecideMultinode(run);
  if (Outcome outcome = ReportRefusedLines(run, kConfigFileName, configNotes); !outcome.ok()) {
    return outcome;
  }
  if (Outcome outcome = StopForBaseLocation(run, configNotes); !outcome.ok()) return outcome;
  if (Outcome outcome = TakeRunLock(run); !outcome.ok()) return outcome;
  if (writing && run->lock.held()) RemoveStaleFiles(s, kLastRunFileName);

  const bool processing = IsProcessingRun(run->mode);
  if (processing) {
    if (const ErrorCode code = ReadSubscriptionList(s, &run->subscriptions); code != kOk) {
      return IoFailure(code, "reading", s.sublist);
    }
    if (Outcome outcome = ReportRefusedLines(run, s.sublist, run->subscriptions.refused);
        !outcome.ok()) {
      return outcome;
    }
    if (Outcome outcome = CheckTemplates(run); !outcome.ok()) return outcome;
  }

  run->date = Platform::Get().Now();
  run->today = TodayText(run->date);
  if (Outcome outcome = DecideNewUsers(run); !outcome.ok()) return outcome;
  WriteSettingsLine(*run);

  // A dry run shows the screen's figures instead of writing it.
  const bool screen = s.statisticsActive && writing;
  if (Outcome outcome = CheckRunMemory(*run); !outcome.ok()) return outcome;
  run->summarize = processing;
  // Must run under the run lock: two runs delivering the same entry would post it twice.
  // A dry run reads the journal and shows what the run would deliver, drop and not
  // repeat, writing nothing; its pass then skips what the run's pass would skip.
  if (processing) {
    // A journal left behind means a run stopped, perhaps half-way through a message:
    // the base sets right what that left (a full look at a JAM base reads every header,
    // too much for every night) before the journal's messages are looked for in it.
    if (FileExists(run->journal.path())) {
      if (!writing) {
        run->dryRun->ShowRepair(s.areaId);
      } else if (Outcome outcome = RepairMessageBase(s.areaId, &run->log); !outcome.ok()) {
        return outcome;
      }
    }
    Outcome outcome = RecoverNotifications(s, run->lastRun, run->lastRunRead, &run->journal,
                                           &run->posting, &run->log, run->dryRun, &run->earlier);
    if (!outcome.ok()) return outcome;
  }

  if (s.statisticsActive) {
    const ErrorCode code = screen ? WriteStatisticsHeader(&run->screen, s.statscrn)
                                  : CheckStatisticsFiles(&run->screen, s.statscrn);
    if (Outcome outcome = ScreenStep(*run, code); !outcome.ok()) return outcome;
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
  pass.preview = run->dryRun;
  pass.journal = processing && writing ? &run->journal : nullptr;
  pass.posting = &run->posting;
  pass.templates = &run->templates;
  pass.earlier = &run->earlier;
  pass.tally = &run->tally;
  if (Outcome outcome = RunUserPass(pass, &run->stats); !outcome.ok()) return outcome;
  if (Outcome outcome = ClosePostingArea(&run->posting, &run->log); !outcome.ok()) return outcome;
  if (s.report) ConsoleLine("");
  if (!writing) {
    if (s.statisticsActive) run->dryRun->ShowFigures(s.statscrn, run->stats);
    run->dryRun->ShowEnd();
    return Outcome::Exit(0);
  }

  // The run's memory before the screen: a screen that fails (a full disk) must not
  // make the next run repeat what this one did; it still ends the run with its code.
  if (Outcome outcome = WriteRunMemory(run); !outcome.ok()) return outcome;
  if (screen) {
    ErrorCode code = WriteStatisticsBody(&run->screen, run->stats);
    if (code == kOk) code = WriteStatisticsFooter(&run->screen);
    if (Outcome outcome = ScreenStep(*run, code); !outcome.ok()) return outcome;
  }

  if (ConsoleOutputLost()) {
    if (Outcome outcome = LogWrite(run, kConsoleLostText); !outcome.ok()) return outcome;
  }
  if (Outcome outcome = LogWrite(run, "ZOK done."); !outcome.ok()) return outcome;
  ConsoleStatus(" ZOK done.");
  if (const ErrorCode code = run->log.Close(); code != kOk) {
    return IoFailure(code, "closing", run->log.path());
  }
  ConsoleLine("");
  return Outcome::Exit(0);
}

// A run stopped by an I/O failure says so in its log where the log is still open, so the
// BBS log does not just end mid-run. Not when the log itself failed: a second line would
// fail the same way.
void LogIoFailure(Run* run) {
  const IoFailureNote& failure = LastIoFailure();
  if (!run->log.IsOpen() || failure.text.empty() || failure.path == run->log.path()) return;
  if (ConsoleOutputLost() && run->log.Write(kConsoleLostText) != kOk) return;
  if (run->log.Write(failure.text + "; ZOK stopped") == kOk) (void)run->log.Close();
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
  // A name is looked up in its directory once per run, not once per message.
  ScopedNameMemory names;
  if (line.check) return CheckConfiguration(ChooseRunMode(line.switches));
  if (line.showMessages && !line.dryRun) {
    CommandLineError("--show-messages goes with --dry-run");
    Platform::Get().WriteDiagnostic(std::string(kUsage) + "\n");
    return kUsageExitCode;
  }
  Run run;
  DryRun dryRun(line.showMessages);
  if (line.dryRun) run.dryRun = &dryRun;
  const int exitCode = Execute(&run, line.switches).exitCode();
  if (exitCode > 1) LogIoFailure(&run);
  if (run.summarize) {
    const RunEnd end = line.dryRun     ? RunEnd::kDryRun
                       : exitCode == 0 ? RunEnd::kFinished
                                       : RunEnd::kStopped;
    Diagnostic(SummaryLine(run.tally, run.earlier.delivered, end));
  }
  return exitCode;
}

}  // namespace zok
