#include "run/check.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/area_factory.h"
#include "notify/journal.h"
#include "notify/macros.h"
#include "notify/message_fit.h"
#include "run/base_findings.h"
#include "run/config_reader.h"
#include "run/last_run.h"
#include "run/run_lock.h"
#include "support/code_page.h"
#include "support/console.h"
#include "support/error_text.h"
#include "support/line_note.h"
#include "support/line_reader.h"
#include "support/platform.h"
#include "support/shared_file.h"
#include "support/text.h"
#include "users/subscription_list.h"
#include "users/user_file.h"

namespace zok {

namespace {

// "file line 7: " or, without a line, "file: ".
std::string Where(std::string_view file, int line) {
  return line > 0 ? FormatLineNote(file, {LineNoteKind::kWarning, line, ""})
                  : std::string(file) + ": ";
}

std::string RuleText(const LevelRule& rule) {
  return "\"" + std::to_string(rule.fromLevel) + " " + std::to_string(rule.threshold) + " " +
         std::to_string(rule.toLevel) + "\"";
}

// "no notes", "1 note", "2 notes".
std::string Counted(int count, const std::string& what) {
  if (count == 0) return "no " + what + "s";
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// One rule list of zok.cfg with what belongs to it.
struct RuleList {
  std::string_view keyword;
  const std::vector<LevelRule>& rules;
  const std::vector<int>& lines;
  bool active;             // its subjects and templates are all set
  std::string_view texts;  // the keywords that make it active
};

class Checker {
 public:
  explicit Checker(RunMode mode) : mode_(mode) {}

  int Run();

 private:
  // Something that changes what a run does or stops it: the check answers 1, so that
  // a cron line can be gated on it.
  void Finding(const std::string& text) {
    ConsoleLine("problem: " + text);
    ++problems_;
  }
  // Worth knowing, but nothing to fix: the check still answers 0.
  void Note(const std::string& text) {
    ConsoleLine("note: " + text);
    ++notes_;
  }
  // What a line was read as: shown, and no finding at all.
  void Information(const std::string& text) { ConsoleLine(text); }

  int KeywordLine(const std::string& keyword) const {
    const auto found = lines_.keywords.find(keyword);
    return found == lines_.keywords.end() ? 0 : found->second;
  }
  std::string AtKeyword(const std::string& keyword) const {
    return Where(kConfigFileName, KeywordLine(keyword));
  }

  bool ReadConfiguration();
  void CheckRules();
  void CheckThresholdList(const RuleList& list);
  void CheckLoops(const std::vector<RuleList>& lists);
  void CheckExclude();
  void CheckTemplates();
  void CheckTemplate(const std::string& keyword, const std::string& path);
  void CheckSubjects();
  void CheckUserFile();
  void CheckMessageBase();
  void CheckMissingHudsonBase(const std::string& at);
  void CheckSubscriptions();
  void CheckWritable(const std::string& where, const std::string& path);
  void CheckReplaceable(const std::string& where, const std::string& path);
  void CheckWritableFiles();
  void CheckJournal();

  RunMode mode_;
  Settings settings_;
  SettingLines lines_;
  // Upper-cased names of the users of USERS.BBS; empty when it could not be read.
  std::set<std::string> userNames_;
  // How many of them have posted a message.
  int postedUsers_ = 0;
  bool usersRead_ = false;
  int problems_ = 0;
  int notes_ = 0;
};

bool Checker::ReadConfiguration() {
  const FileInfo info = Platform::Get().Stat(kConfigFileName);
  if (!info.exists) {
    Finding(std::string(kConfigFileName) + ": missing (" +
            Platform::Get().AbsolutePath(kConfigFileName) + ")");
    return false;
  }
  if (!info.isRegular) {
    Finding(std::string(kConfigFileName) + ": not a regular file");
    return false;
  }
  LineNotes notes;
  if (!ReadSettings(kConfigFileName, mode_, &settings_, &notes, &lines_).ok()) {
    ++problems_;  // the reader said why on the console
    return false;
  }
  for (const LineNote& note : notes) Finding(FormatLineNote(kConfigFileName, note));
  return true;
}

// Runs the list from every level a rule starts from, with a counter at every threshold
// it names; what a user does in between behaves like the threshold below it. A rule
// that fires in none of these fires for no user.
std::vector<bool> RulesThatCanFire(const std::vector<LevelRule>& rules) {
  std::set<std::uint16_t> starts, counters;
  for (const LevelRule& rule : rules) {
    starts.insert(rule.fromLevel);
    counters.insert(rule.threshold);
  }
  std::vector<bool> fired(rules.size(), false);
  for (const std::uint16_t start : starts) {
    for (const std::uint16_t counter : counters) {
      std::uint16_t level = start;
      for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].fromLevel != level || counter < rules[i].threshold) continue;
        fired[i] = true;
        level = rules[i].toLevel;
      }
    }
  }
  return fired;
}

void Checker::CheckThresholdList(const RuleList& list) {
  const std::vector<bool> canFire = RulesThatCanFire(list.rules);
  for (std::size_t i = 0; i < list.rules.size(); ++i) {
    const LevelRule& rule = list.rules[i];
    const std::string at = Where(kConfigFileName, list.lines[i]) + std::string(list.keyword) +
                           " rule " + RuleText(rule);
    if (!canFire[i]) {
      Finding(at + " can never fire: an earlier rule always moves users at level " +
              std::to_string(rule.fromLevel) + " on first");
    } else if (rule.fromLevel == rule.toLevel) {
      Finding(at + " changes no level: fromLevel and toLevel are the same");
    }
  }
}

// Levels that lead back to themselves through the rules: a user who meets them changes
// level, and gets a message, on every run. The ratio rules take part with their
// downgrade only; their restore is their own way back, by design.
void Checker::CheckLoops(const std::vector<RuleList>& lists) {
  struct Edge {
    std::uint16_t from, to;
    std::string where;
  };
  std::vector<Edge> edges;
  for (const RuleList& list : lists) {
    for (std::size_t i = 0; i < list.rules.size(); ++i) {
      const LevelRule& rule = list.rules[i];
      if (rule.fromLevel == rule.toLevel) continue;
      if (list.keyword == "ratio" && rule.threshold == 0) continue;
      edges.push_back({rule.fromLevel, rule.toLevel,
                       Where(kConfigFileName, list.lines[i]) + std::string(list.keyword) +
                           " rule " + RuleText(rule)});
    }
  }
  const auto leadsTo = [&edges](std::uint16_t from, std::uint16_t to) {
    std::set<std::uint16_t> seen = {from};
    std::vector<std::uint16_t> open = {from};
    while (!open.empty()) {
      const std::uint16_t level = open.back();
      open.pop_back();
      if (level == to) return true;
      for (const Edge& edge : edges) {
        if (edge.from == level && seen.insert(edge.to).second) open.push_back(edge.to);
      }
    }
    return false;
  };
  for (const Edge& edge : edges) {
    if (!leadsTo(edge.to, edge.from)) continue;
    Finding(edge.where + " is part of a loop: level " + std::to_string(edge.to) +
            " leads back to " + std::to_string(edge.from) +
            ", so a user can change level and get a message on every run");
  }
}

void Checker::CheckRules() {
  const Settings& s = settings_;
  const std::vector<RuleList> lists = {
      {"calls", s.callsRules, lines_.callsRules, s.callsActive, "callssubject and callstext"},
      {"uploadk", s.uploadRules, lines_.uploadRules, s.uploadActive, "uplksubject and uplktext"},
      {"messages", s.messageRules, lines_.messageRules, s.messagesActive,
       "msgssubject and msgstext"},
      {"ratio", s.ratioRules, lines_.ratioRules, s.ratioActive,
       "rdownsubj, rdowntext, rupsubj and ruptext"},
  };
  for (const RuleList& list : lists) {
    if (list.rules.empty()) continue;
    if (!list.active) {
      Finding(Where(kConfigFileName, list.lines.front()) + std::string(list.keyword) +
              " rules without all of " + std::string(list.texts) +
              ": levels change and the messages go out without a subject or text");
    }
    if (list.keyword != "ratio") {
      CheckThresholdList(list);
      continue;
    }
    for (std::size_t i = 0; i < list.rules.size(); ++i) {
      if (list.rules[i].threshold != 0) continue;
      Finding(Where(kConfigFileName, list.lines[i]) + "ratio rule " + RuleText(list.rules[i]) +
              " never acts: a ratio 1:0 has nothing to compare");
    }
  }
  CheckLoops(lists);
}

void Checker::CheckExclude() {
  if (!settings_.statisticsActive || settings_.exclude != 0) return;
  if (KeywordLine("exclude") > 0) {
    Finding(AtKeyword("exclude") + "exclude 0: the statistics screen counts nobody");
  } else {
    Finding(std::string(kConfigFileName) +
            ": no exclude line: the statistics screen counts nobody (it counts the users "
            "below the exclude level)");
  }
}

void Checker::CheckTemplate(const std::string& keyword, const std::string& path) {
  const std::string at = AtKeyword(keyword) + keyword + " " + path;
  const FileInfo info = Platform::Get().Stat(path);
  if (!info.exists) {
    Finding(at + ": missing");
    return;
  }
  // Anything but a regular file could block a read for ever.
  if (!info.isRegular) {
    Finding(at + ": not a regular file");
    return;
  }
  LineReader reader;
  if (const ErrorCode code = reader.Open(path); code != kOk) {
    Finding(at + ": cannot be read: " + ReasonWithCode(code));
    return;
  }
  std::vector<std::string> lines;
  for (int number = 1; !reader.AtEnd(); ++number) {
    std::string line;
    if (const ErrorCode code = reader.ReadLine(&line); code != kOk) {
      Finding(Where(path, number) + "cannot be read: " + ReasonWithCode(code));
      break;
    }
    for (const std::string& word : UnknownMacroWords(line)) {
      Finding(Where(path, number) + word + " is not a macro; it stays in the message as written");
    }
    lines.push_back(std::move(line));
  }
  (void)reader.Close();
  // Measured as the run stores it.
  if (Utf8LinesToCp437(&lines)) {
    Note(at + ": UTF-8 text; messages carry it in code page 437");
  }
  if (!TemplateFitsBase(lines, settings_)) {
    Finding(at + ": a message from it can be longer than the " +
            std::to_string(MessageTextLimit(settings_)) +
            " characters a Hudson message holds; a run stops at its start");
  }
}

void Checker::CheckTemplates() {
  const Settings& s = settings_;
  const std::pair<const char*, const std::string&> templates[] = {
      {"hellotext", s.hellotext}, {"callstext", s.callstext}, {"uplktext", s.uplktext},
      {"msgstext", s.msgstext},   {"ruptext", s.ruptext},     {"rdowntext", s.rdowntext},
      {"subtext", s.subtext},
  };
  std::set<std::string> checked;
  for (const auto& [keyword, path] : templates) {
    if (path.empty() || !checked.insert(path).second) continue;
    CheckTemplate(keyword, path);
  }
}

void Checker::CheckSubjects() {
  for (const std::string& keyword : settings_.cp437Subjects) {
    Note(AtKeyword(keyword) + keyword + ": UTF-8 text; messages carry it in code page 437");
  }
}

void Checker::CheckUserFile() {
  const std::string path = settings_.rapath + std::string(kUserFileName);
  const std::string at = AtKeyword("rapath") + path;
  const FileInfo info = Platform::Get().Stat(path);
  if (!info.exists) {
    Finding(at + ": missing (" + Platform::Get().AbsolutePath(path) + ")");
    return;
  }
  if (!info.isRegular) {
    Finding(at + ": not a regular file");
    return;
  }
  if (info.size % static_cast<std::int64_t>(users_bbs::kRecordSize) != 0) {
    Finding(at + ": " + std::to_string(info.size) + " bytes are not a whole number of " +
            std::to_string(users_bbs::kRecordSize) + "-byte records (" +
            std::to_string(info.size % static_cast<std::int64_t>(users_bbs::kRecordSize)) +
            " bytes over)");
  }
  UserFile file;
  if (const ErrorCode code = file.Open(settings_.rapath, true); code != kOk) {
    Finding(at + ": cannot be read: " + ReasonWithCode(code));
    return;
  }
  while (!file.AtEnd()) {
    const UserRecord* record;
    if (file.ReadNext(&record) != kOk) break;
    if (record->deleted()) continue;
    userNames_.insert(UpperText(record->name()));
    if (record->messages() > 0) ++postedUsers_;
  }
  (void)file.Close();
  usersRead_ = true;
}

void Checker::CheckMessageBase() {
  if (!IsProcessingRun(mode_)) return;
  const bool hudson = settings_.msgtype == 'H';
  const std::string keyword = hudson ? "rapath" : "msgpath";
  const std::string at =
      AtKeyword(keyword) + "message base " +
      (hudson ? "board " + std::to_string(settings_.msgboard) + " in " + settings_.rapath
              : settings_.msgpath);
  const ErrorCode code = InspectArea(settings_.areaId);
  if (hudson && code == kNoSuchFile) {
    CheckMissingHudsonBase(at);
    return;
  }
  const std::string& path = settings_.msgpath;
  if (!hudson && code == kFileNotFound &&
      (path.ends_with('\\') || path.ends_with('/') || Platform::Get().Stat(path).isDirectory)) {
    Finding(at + ": names a directory; msgpath is the base's path and name without an " +
            "extension, as .\\jam\\notes for notes.JHR, notes.JDT and notes.JDX");
    return;
  }
  if (code != kOk) {
    Finding(at + ": " + AreaErrorText(settings_.areaId, code, false));
    return;
  }
  // Read whole and apart from the bases' own reading code, every board of a Hudson
  // base: damage anywhere is damage, and a fault of our reader cannot hide it.
  const BaseFindings findings = FindBaseFaults(settings_.areaId);
  if (findings.tooLarge > 0) {
    Note(at + ": " + std::to_string(findings.tooLarge >> 20) +
         " MB, more than the check reads whole; its records are not checked");
    return;
  }
  for (std::size_t i = 0; i < findings.faults.size(); ++i) {
    std::string line = at + ": " + findings.faults[i].text;
    // The files are read without the base lock.
    if (i + 1 == findings.faults.size()) {
      line +=
          "; a node writing to the base at this very moment can cause such a finding, which "
          "then passes: check again to be sure";
    }
    if (findings.faults[i].problem) {
      Finding(line);
    } else {
      Note(line);
    }
  }
}

// A Hudson base is made by the first message a run posts to it. Where users have posted
// before, their board keeps its messages somewhere else, and a base made here would
// take every notification where no node looks.
void Checker::CheckMissingHudsonBase(const std::string& at) {
  if (postedUsers_ == 0) {
    Note(at + ": not there yet; the first message of a run creates it");
    return;
  }
  Finding(at + ": missing, but " + Counted(postedUsers_, "user") + " of " +
          std::string(kUserFileName) + (postedUsers_ == 1 ? " has" : " have") +
          " posted messages, so the board's message base is elsewhere; a run would create a "
          "new, empty one in " +
          settings_.rapath +
          " that no node reads. Set rapath to the directory that holds MSGINFO.BBS (or, for a "
          "JAM base, msgtype J and msgpath). On a new board, where nobody has posted yet, the "
          "first run creates it");
}

void Checker::CheckSubscriptions() {
  const std::string& path = settings_.sublist;
  if (!IsProcessingRun(mode_) || path.empty()) return;
  const FileInfo info = Platform::Get().Stat(path);
  if (!info.exists) {
    // No list is no error for a run, but one that cannot be where it is named is a typo
    // in the path: the entries a web form or the sysop put elsewhere are never applied.
    const std::string directory = DirectoryOf(path);
    if (!directory.empty() && !Platform::Get().Stat(directory).isDirectory) {
      Finding(AtKeyword("sublist") + "sublist " + path + ": its directory " + directory +
              " is missing");
    }
    return;
  }
  if (!info.isRegular) {
    Finding(AtKeyword("sublist") + "sublist " + path + ": not a regular file");
    return;
  }
  SubscriptionList list;
  if (const ErrorCode code = ReadSubscriptionList(settings_, &list); code != kOk) {
    Finding(AtKeyword("sublist") + "sublist " + path + ": cannot be read: " + ReasonWithCode(code));
    return;
  }
  for (const SubscriptionList::Line& line : list.lines) {
    const std::string at = Where(path, line.number);
    if (!line.entry) {
      const auto refused =
          std::find_if(list.refused.begin(), list.refused.end(),
                       [&line](const LineNote& note) { return note.line == line.number; });
      if (refused != list.refused.end()) {
        Finding(FormatLineNote(path, *refused));
      } else {
        Finding(at + "beyond the " + std::to_string(kMaxSubscriptions) +
                "th entry; kept for a later run, not applied by this one");
      }
      continue;
    }
    const SubscriptionEntry& entry = list.entries[*line.entry];
    Information(at + "read as " + entry.name + ", level " + std::to_string(entry.level) + ", " +
                std::to_string(entry.months) + " months");
    if (IsUtf8ForCp437(entry.name)) {
      Note(at + "the name is UTF-8 text; it is compared byte for byte with the names of " +
           std::string(kUserFileName) + ", which are code page 437");
    }
    if (entry.nameCut) {
      Finding(at + "the name is longer than " + std::to_string(kMaxSubscriberName) +
              " characters; only its first " + std::to_string(kMaxSubscriberName) + " are matched");
    }
    // Subscribers often pay before they first call: the entry waits in the list.
    if (usersRead_ && userNames_.count(entry.name) == 0) {
      Note(at + "no user " + entry.name + " in " + std::string(kUserFileName));
    }
  }
}

// A journal left behind is the designed way back from a stopped run, nothing to mend;
// but the sysop should know that the next run starts by delivering from it.
void Checker::CheckJournal() {
  if (!IsProcessingRun(mode_)) return;
  const std::string path(kJournalFileName);
  std::string bytes;
  if (const ErrorCode code = ReadJournalBytes(path, &bytes); code != kOk) {
    Finding(path + ": cannot be read: " + ReasonWithCode(code) + "; a run stops at it");
    return;
  }
  if (bytes.empty()) return;
  const JournalContents contents = ParseJournal(bytes);
  const std::string newest = NewestRunDate(contents);
  std::string lastRun;
  ErrorCode error;
  if (!newest.empty() && ReadLastRun(kLastRunFileName, &lastRun, &error) && error == kOk &&
      IsLastRunDate(lastRun) && newest < lastRun) {
    Note(path + ": from a run on " + newest + ", before the last run on " + lastRun +
         ": a copy put back from a backup; the next run keeps it aside as " + path +
         ".bad and applies nothing of it");
    return;
  }
  if (!contents.entries.empty()) {
    const auto pending = std::count_if(contents.entries.begin(), contents.entries.end(),
                                       [](const JournalEntry& entry) { return !entry.done; });
    Note(path + ": left by a run that stopped (or one going on now): " + std::to_string(pending) +
         " of its " + std::to_string(contents.entries.size()) +
         " messages not known to be stored; the next run looks for those first, delivers what "
         "is missing and repeats nothing (--dry-run shows it)");
  }
  if (contents.damage == JournalDamage::kDamaged) {
    Note(path + ": damaged at byte " + std::to_string(contents.damageAt) +
         "; the next run keeps it aside as " + path + ".bad and uses the whole entries before");
  } else if (contents.damage == JournalDamage::kTornTail) {
    Note(path + ": an entry cut short at byte " + std::to_string(contents.damageAt) +
         ", which the next run drops");
  }
}

// Whether a run can write `path` (creating it when missing), asked without creating or
// changing anything.
void Checker::CheckWritable(const std::string& where, const std::string& path) {
  Platform& platform = Platform::Get();
  const FileInfo info = platform.Stat(path);
  if (info.exists) {
    if (info.isDirectory) {
      Finding(where + ": a directory, not a file");
    } else if (const ErrorCode code = platform.CheckAccess(path, AccessKind::kWrite); code != kOk) {
      Finding(where + ": cannot be written: " + ReasonWithCode(code));
    }
    return;
  }
  const std::string directory = DirectoryOf(path);
  const std::string name = directory.empty() ? "." : directory;
  const FileInfo parent = platform.Stat(name);
  if (!parent.exists || !parent.isDirectory) {
    Finding(where + ": cannot be created: its directory " + name + " is missing");
  } else if (const ErrorCode code = platform.CheckAccess(name, AccessKind::kWrite); code != kOk) {
    Finding(where + ": cannot be created in " + name + ": " + ReasonWithCode(code));
  }
}

// Whether a run can replace `path` by a new file renamed over it: that asks the
// directory, not the file, so a file the run may not write in place (a root-owned one
// in the sysop's directory) is no finding.
void Checker::CheckReplaceable(const std::string& where, const std::string& path) {
  const FileInfo info = Platform::Get().Stat(path);
  if (!info.exists || info.isDirectory) {
    CheckWritable(where, path);
  } else if (const ErrorCode code = CheckReplaceRights(path); code != kOk) {
    Finding(where +
            ": cannot be replaced: its directory takes no new file: " + ReasonWithCode(code));
  }
}

void Checker::CheckWritableFiles() {
  const Settings& s = settings_;
  if (!s.ralog.empty()) CheckWritable(AtKeyword("ralog") + "ralog " + s.ralog, s.ralog);
  // Every run takes the run lock beside USERS.BBS first; a missing USERS.BBS was
  // reported with the user file.
  RunLock lock;
  if (const ErrorCode code = RunLockWanted(s.rapath) ? lock.CheckOpenRights(s.rapath) : kOk;
      code != kOk) {
    Finding(AtKeyword("rapath") + lock.path() +
            ": the run lock cannot be opened: " + ReasonWithCode(code));
  }
  if (IsProcessingRun(mode_)) {
    const std::string users = s.rapath + std::string(kUserFileName);
    if (Platform::Get().Stat(users).isRegular) {
      CheckWritable(AtKeyword("rapath") + users, users);
    }
    CheckReplaceable(std::string(kLastRunFileName), std::string(kLastRunFileName));
    std::string lastRun;
    ErrorCode error;
    if (ReadLastRun(kLastRunFileName, &lastRun, &error) && error == kOk &&
        !IsLastRunDate(lastRun)) {
      Finding(std::string(kLastRunFileName) + ": \"" + lastRun +
              "\" is not a date YY-MM-DD; a run takes the last run as today and greets nobody");
    }
    if (const std::string behind = ClockBehindText(lastRun, TodayText(Platform::Get().Now()));
        error == kOk && !behind.empty()) {
      // Only a note: a clock that was ahead at the last run and is right now would
      // otherwise fail every check until that date comes.
      Note(behind);
    }
    if (!s.sublist.empty()) {
      // The list is rewritten as a new file renamed over it, in its directory; a missing
      // directory was reported with the list.
      const std::string directory = DirectoryOf(s.sublist);
      const bool missing = !directory.empty() && !Platform::Get().Stat(directory).isDirectory;
      if (const ErrorCode code = missing ? kOk : CheckReplaceRights(s.sublist); code != kOk) {
        Finding(AtKeyword("sublist") + "sublist " + s.sublist +
                ": its directory cannot be written: " + ReasonWithCode(code));
      }
    }
  }
  if (s.statisticsActive) {
    for (const char* extension : {".ASC", ".ANS", ".AVT"}) {
      const std::string path = s.statscrn + extension;
      CheckReplaceable(AtKeyword("statscrn") + "statscrn " + path, path);
    }
  }
}

int Checker::Run() {
  if (ReadConfiguration()) {
    CheckRules();
    CheckExclude();
    CheckTemplates();
    CheckSubjects();
    CheckUserFile();
    CheckMessageBase();
    CheckSubscriptions();
    CheckJournal();
    CheckWritableFiles();
  }
  ConsoleLine(problems_ + notes_ == 0 ? "Checked: nothing found."
                                      : "Checked: " + Counted(problems_, "problem") + ", " +
                                            Counted(notes_, "note") + ".");
  return problems_ == 0 ? 0 : 1;
}

}  // namespace

int CheckConfiguration(RunMode mode) {
  Checker checker(mode);
  return checker.Run();
}

}  // namespace zok
