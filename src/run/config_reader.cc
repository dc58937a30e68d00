/*
 * Reads zok.cfg line by line into a Settings record, then works out the values that depend on
 * several settings. ReadSettings drives the loop. ParseConfigLine splits each line, and
 * ApplyConfigLine hands it to ApplyKnownKeyword, which sets a text field, a flag, a checked number
 * or a level rule. Each doubtful line leaves a warning or a refusal in the shared LineNotes under
 * its file line. A number that does not read as written is refused, not replaced, so the earlier
 * value stays. After the file closes, DeriveSettings runs before CheckBaseLocation, which looks at
 * the derived rapath and at msgboardRefused.
 */
#include "run/config_reader.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "msgbase/hudson/hudson_format.h"
#include "support/code_page.h"
#include "support/console.h"
#include "support/error_text.h"
#include "support/line_reader.h"
#include "support/text.h"

namespace zok {

namespace {

// Where the notes of one line go.
class LineNoteTaker {
 public:
  // A null notes pointer makes a taker that drops every note; UnknownKeywordText uses one to probe
  // a keyword without leaving notes.
  LineNoteTaker(int line, LineNotes* notes) : line_(line), notes_(notes) {}
  void Warn(std::string text) { Add(LineNoteKind::kWarning, std::move(text)); }
  void Refuse(std::string text) { Add(LineNoteKind::kRefused, std::move(text)); }

 private:
  void Add(LineNoteKind kind, std::string text) {
    if (notes_ != nullptr) notes_->push_back({kind, line_, std::move(text)});
  }
  int line_;
  LineNotes* notes_;
};

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A number value as the sysop may have written it: "5 ; the local area". A ";" after
// blanks starts no comment in zok.cfg, but a number cannot go on past a blank, so what
// the sysop meant is plain; the number is read and the sysop hears of the rest.
std::string_view NumberText(std::string_view value, LineNoteTaker* notes) {
  // Only a blank directly followed by ";" counts. For "5 ; the local area" the cut is at index 1,
  // the warning quotes "; the local area", and "5" is returned; what stays is still refused later
  // if it does not parse.
  const std::size_t comment = value.find(" ;");
  if (comment == std::string_view::npos) return value;
  notes->Warn("\";\" after blanks does not start a comment; " + Quoted(value.substr(comment + 1)) +
              " taken as one");
  // With several blanks before the ";", find stops at the last of them, so the loop strips the
  // others: "5   ; x" becomes "5".
  value = value.substr(0, comment);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  return value;
}

// The number of a setting's line when it is one in low..high. Anything else refuses the
// line: a fallback in its place would apply a value the sysop never wrote.
std::optional<std::int32_t> SettingNumber(std::string_view keyword, std::string_view value,
                                          std::int32_t low, std::int32_t high,
                                          std::string_view consequence, LineNoteTaker* notes) {
  value = NumberText(value, notes);
  std::int32_t number;
  std::string reason;
  // The checks run in this order, so a line gets exactly one reason: no number first, then a parse
  // failure, then the range. On a refusal the caller's field keeps its earlier value, though a
  // state flag may record the refusal.
  if (value.empty()) {
    reason = std::string(keyword) + " has no number";
  } else if (!ParseNumber(value, &number)) {
    reason = std::string(keyword) + " " + Quoted(value) + " does not parse";
  } else if (number < low || number > high) {
    reason = std::string(keyword) + " " + std::to_string(number) + " is out of range " +
             std::to_string(low) + "-" + std::to_string(high);
  } else {
    return number;
  }
  // Only ratiofree passes a consequence, ", and no ratio rule is used"; the other callers pass "".
  notes->Refuse(reason + "; line not used" + std::string(consequence));
  return std::nullopt;
}

// Takes the text before the first blank of *rest and removes it, the blank and the
// blanks after it. Without a blank the part is empty and nothing goes.
std::string_view TakeRulePart(std::string_view* rest) {
  // Worked: "10   200    20" gives "10" and leaves "200    20"; a second call gives "200" and
  // leaves "20" for toLevel. On "30" neither call finds a blank, so fromLevel and threshold come
  // out empty and all of "30" is left.
  const std::size_t blank = rest->find(' ');
  if (blank == std::string_view::npos) return {};
  const std::string_view part = rest->substr(0, blank);
  rest->remove_prefix(blank + 1);
  while (!rest->empty() && rest->front() == ' ') rest->remove_prefix(1);
  return part;
}

// An empty list gives "", which is what marks a rule as one to use.
std::string JoinedList(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

void AddRule(std::string_view keyword, std::string_view value, std::vector<LevelRule>* rules,
             LineNoteTaker* notes) {
  // The limit is checked before the value is read, so a line past it is ignored even when it would
  // also have been refused.
  if (rules->size() >= kMaxRulesPerList) {
    notes->Warn(std::string(keyword) + " already holds 50 rules; line ignored");
    return;
  }
  // NumberText runs on the whole rule value, so "10 200 30 ; note" warns and is then read as "10
  // 200 30".
  const RuleReading reading = ReadLevelRule(NumberText(value, notes));
  if (!reading.refusal.empty()) {
    notes->Refuse(reading.refusal + "; " + std::string(keyword) + " rule not used");
    return;
  }
  // Only a rule with no fault is appended, in file order; ReadSettings relies on this when it
  // pairs each rule with its line.
  rules->push_back(reading.rule);
}

void SetSubsec(std::string_view value, Settings* s, LineNoteTaker* notes) {
  // subsecState follows the last subsec line alone. A refused line marks it kRefused but leaves
  // subsec at its earlier value, and a later valid line makes it kSet again.
  const auto number = SettingNumber("subsec", value, 0, 65535, "", notes);
  s->subsecState = number ? SubsecState::kSet : SubsecState::kRefused;
  if (number) s->subsec = static_cast<std::uint16_t>(*number);
}

void SetMsgtype(std::string_view value, Settings* s, LineNoteTaker* notes) {
  // Only the first character counts, upper-cased, so "jam" gives 'J'. An empty value gives an
  // empty letter, which is warned about and leaves msgtype as it was.
  const std::string letter = UpperText(value.substr(0, 1));
  if (letter == "H" || letter == "J") {
    s->msgtype = letter[0];
  } else {
    notes->Warn("msgtype " + Quoted(value) + " is neither H nor J; line ignored");
  }
}

// Applies a line of a known keyword; answers false, having changed nothing, for any
// other keyword.
bool ApplyKnownKeyword(std::string_view keyword, std::string_view value, Settings* s,
                       LineNoteTaker* notes) {
  struct TextKeyword {
    std::string_view keyword;
    std::string Settings::*field;
  };
  // These values are stored whole and unchecked, and a later line replaces an earlier one, an
  // empty value included.
  static constexpr TextKeyword kTexts[] = {
      {"sysop", &Settings::sysop},         {"ralog", &Settings::ralog},
      {"rapath", &Settings::rapath},       {"statscrn", &Settings::statscrn},
      {"msgpath", &Settings::msgpath},     {"address", &Settings::address},
      {"msgname", &Settings::msgname},     {"hellosubject", &Settings::hellosubject},
      {"hellotext", &Settings::hellotext}, {"callssubject", &Settings::callssubject},
      {"callstext", &Settings::callstext}, {"uplksubject", &Settings::uplksubject},
      {"uplktext", &Settings::uplktext},   {"msgssubject", &Settings::msgssubject},
      {"msgstext", &Settings::msgstext},   {"rdownsubj", &Settings::rdownsubj},
      {"rdowntext", &Settings::rdowntext}, {"rupsubj", &Settings::rupsubj},
      {"ruptext", &Settings::ruptext},     {"subsubject", &Settings::subsubject},
      {"subtext", &Settings::subtext},     {"sublist", &Settings::sublist},
  };
  for (const TextKeyword& text : kTexts) {
    if (keyword == text.keyword) {
      s->*text.field = std::string(value);
      return true;
    }
  }

  // A flag is set by its keyword alone, and any value after it is ignored; nothing here clears a
  // flag.
  if (keyword == "multinode") {
    s->multinode = true;
  } else if (keyword == "multinode_conditional") {
    s->multinodeConditional = true;
  } else if (keyword == "report") {
    s->report = true;
  } else if (keyword == "opuslog") {
    s->opuslog = true;
  } else if (keyword == "private") {
    s->privateMessages = true;
  } else if (keyword == "exclude") {
    if (const auto number = SettingNumber(keyword, value, 0, 65535, "", notes)) {
      s->exclude = static_cast<std::uint16_t>(*number);
    }
  } else if (keyword == "msgtype") {
    SetMsgtype(value, s, notes);
  } else if (keyword == "msgboard") {
    // msgboardRefused follows the last msgboard line, so a later valid line clears it. The board
    // keeps the last valid number, and the range starts at 1, so board 0 never comes from a line.
    const auto number = SettingNumber(keyword, value, 1, hudson::kBoardCount, "", notes);
    s->msgboardRefused = !number;
    if (number) s->msgboard = static_cast<std::int16_t>(*number);
  } else if (keyword == "ratiofree") {
    // Ratio rules counting downloads the sysop meant to leave free would downgrade
    // users for them: without the value, the rules wait for it.
    const auto number =
        SettingNumber(keyword, value, 0, 65535, ", and no ratio rule is used", notes);
    // Each ratiofree line resets this flag; DeriveSettings empties every ratio rule when the last
    // one was refused, in whatever order the lines came.
    s->ratiofreeRefused = !number;
    if (number) s->ratiofree = static_cast<std::uint16_t>(*number);
  } else if (keyword == "subsec") {
    SetSubsec(value, s, notes);
  } else if (keyword == "calls") {
    AddRule(keyword, value, &s->callsRules, notes);
  } else if (keyword == "uploadk") {
    AddRule(keyword, value, &s->uploadRules, notes);
  } else if (keyword == "messages") {
    AddRule(keyword, value, &s->messageRules, notes);
  } else if (keyword == "ratio") {
    AddRule(keyword, value, &s->ratioRules, notes);
  } else {
    // Nothing has been changed at this point; the caller turns this answer into a warning.
    return false;
  }
  return true;
}

// Why a keyword matched nothing, as far as it can be told.
std::string UnknownKeywordText(std::string_view keyword) {
  // A keyword from ParseConfigLine always has a first character, and it is ";" only when blanks
  // came before it, as in "  ; note".
  if (keyword.front() == ';') {
    return "\";\" after blanks does not start a comment; line ignored";
  }
  // A tab is not a blank, so "Calls\t10 200 20" arrives as the keyword "calls\t10". The part
  // before the tab is tried on a scratch Settings with a silent taker, so the probe changes no
  // setting and adds no note.
  if (const std::size_t tab = keyword.find('\t'); tab != std::string_view::npos) {
    const std::string_view before = keyword.substr(0, tab);
    Settings scratch;
    LineNoteTaker silent(0, nullptr);
    // An empty value is enough for the probe, because ApplyKnownKeyword answers true for every
    // known keyword whatever its value.
    if (!before.empty() && ApplyKnownKeyword(before, "", &scratch, &silent)) {
      return "keyword " + Quoted(before) +
             " is followed by a tab; only a blank separates a keyword from its value; line "
             "ignored";
    }
    return "unknown keyword " + Quoted(before) + " (a tab follows it); line ignored";
  }
  return "unknown keyword " + Quoted(keyword) + "; line ignored";
}

}  // namespace

bool ParseConfigLine(std::string_view line, std::string* keyword, std::string* value) {
  // Only ";" as the very first character skips a line, and it is tested before the blanks are
  // stripped.
  if (line.empty() || line.front() == ';') return false;
  const std::string trimmed = StripBoth(line, ' ');
  if (trimmed.empty()) return false;
  const std::size_t blank = trimmed.find(' ');
  if (blank == std::string::npos) {
    *keyword = LowerText(trimmed);
    value->clear();
  } else {
    *keyword = LowerText(trimmed.substr(0, blank));
    *value = StripLeading(std::string_view(trimmed).substr(blank + 1), ' ');
  }
  return true;
}

RuleReading ReadLevelRule(std::string_view value) {
  RuleReading reading;
  const std::string_view from = TakeRulePart(&value);
  // toLevel is whatever is left after two parts are taken, so a fourth number makes it "20 5",
  // which does not parse.
  const std::string_view threshold = TakeRulePart(&value);
  const struct {
    const char* name;
    std::string_view text;
    std::uint16_t* field;
  } parts[] = {
      {"fromLevel", from, &reading.rule.fromLevel},
      {"threshold", threshold, &reading.rule.threshold},
      {"toLevel", value, &reading.rule.toLevel},
  };
  std::vector<std::string> faults;
  // All three parts are always checked, so the refusal names every fault, joined with ", ". Parts
  // that read well are stored even when another part fails; callers use the rule only when the
  // refusal is empty.
  for (const auto& part : parts) {
    std::int32_t number;
    if (!ParseNumber(part.text, &number)) {
      faults.push_back(part.text.empty() ? std::string(part.name) + " missing"
                                         : std::string(part.name) + " " + Quoted(part.text) +
                                               " does not parse");
    } else if (!IsSecurityLevel(number)) {
      faults.push_back(LevelOutOfRange(part.name, number));
    } else {
      *part.field = static_cast<std::uint16_t>(number);
    }
  }
  reading.refusal = JoinedList(faults);
  return reading;
}

void ApplyConfigLine(std::string_view keyword, std::string_view value, int lineNumber,
                     Settings* settings, LineNotes* notes) {
  LineNoteTaker taker(lineNumber, notes);
  if (!ApplyKnownKeyword(keyword, value, settings, &taker)) {
    taker.Warn(UnknownKeywordText(keyword));
  }
}

void DeriveSettings(RunMode mode, Settings* s) {
  // A subject typed in a Linux editor is UTF-8; the base's readers show code page 437.
  // Each subject is decided on its own, and one the code page cannot hold stays as typed.
  s->cp437Subjects.clear();
  const std::pair<const char*, std::string*> subjects[] = {
      {"hellosubject", &s->hellosubject}, {"callssubject", &s->callssubject},
      {"uplksubject", &s->uplksubject},   {"msgssubject", &s->msgssubject},
      {"rdownsubj", &s->rdownsubj},       {"rupsubj", &s->rupsubj},
      {"subsubject", &s->subsubject},
  };
  for (const auto& [keyword, subject] : subjects) {
    // cp437Subjects is rebuilt on each call. It lists the keyword of each subject for which
    // Utf8ToCp437 answers true.
    if (Utf8ToCp437(subject)) s->cp437Subjects.emplace_back(keyword);
  }
  AddBackslash(&s->rapath);
  // An rapath still empty after AddBackslash becomes "\"; with the default board 0 this gives the
  // areaId "H000\".
  if (s->rapath.empty()) s->rapath = "\\";
  s->statisticsActive = IsStatisticsRun(mode) && !s->statscrn.empty();
  // A message kind is active only with both a subject and a text; ratio messages need the subject
  // and text of both directions.
  s->helloActive = !s->hellosubject.empty() && !s->hellotext.empty();
  s->callsActive = !s->callssubject.empty() && !s->callstext.empty();
  s->messagesActive = !s->msgssubject.empty() && !s->msgstext.empty();
  s->uploadActive = !s->uplksubject.empty() && !s->uplktext.empty();
  s->ratioActive =
      !s->rdowntext.empty() && !s->ruptext.empty() && !s->rupsubj.empty() && !s->rdownsubj.empty();
  // This runs after the whole file is read, so a msgname line wins over sysop in either order.
  if (s->msgname.empty()) s->msgname = s->sysop;
  // Only the last ratiofree line decides. "ratiofree x" before or after the ratio lines empties
  // the list, while a later valid ratiofree keeps the rules.
  if (s->ratiofreeRefused) s->ratioRules.clear();
  if (s->msgtype == 'H') {
    // Blanks become "0" only to zero-fill the board digits: a blank in rapath is part
    // of a Linux directory name and stays.
    s->areaId = CutText("H" + ZeroFilled(s->msgboard, 3) + s->rapath);
  } else {
    s->areaId = CutText("J" + s->msgpath);
  }
}

void CheckBaseLocation(const Settings& settings, int rapathLine, int msgpathLine, int msgboardLine,
                       LineNotes* notes) {
  const bool hudson = settings.msgtype == 'H';
  // This stop also depends on msgtype: a refused msgboard with a JAM base stays a refusal only.
  if (hudson && settings.msgboardRefused) {
    notes->push_back({LineNoteKind::kStop, msgboardLine,
                      "msgboard not used: the messages have no board to go to"});
  }
  std::string_view location = hudson ? settings.rapath : settings.msgpath;
  // The Hudson directory gets its backslash back once cut, so that one does not count.
  if (hudson && location.ends_with('\\')) location.remove_suffix(1);
  if (location.size() <= kMaxBaseLocation) return;
  // The stop names the line of the keyword for the base in use. ReadSettings takes it from its
  // keyword map, where a keyword the file lacks reads as 0.
  notes->push_back({LineNoteKind::kStop, hudson ? rapathLine : msgpathLine,
                    std::string(hudson ? "rapath" : "msgpath") + " is " +
                        std::to_string(location.size()) +
                        " characters long, but a message base location holds " +
                        std::to_string(kMaxBaseLocation) + ": " + std::string(location)});
}

Outcome ReadSettings(std::string_view path, RunMode mode, Settings* settings, LineNotes* notes,
                     SettingLines* lines) {
  // A caller that wants no line map still gets the bookkeeping, written into a local that is then
  // dropped.
  SettingLines unused;
  if (lines == nullptr) lines = &unused;
  const std::pair<const std::vector<LevelRule>*, std::vector<int>*> ruleLines[] = {
      {&settings->callsRules, &lines->callsRules},
      {&settings->uploadRules, &lines->uploadRules},
      {&settings->messageRules, &lines->messageRules},
      {&settings->ratioRules, &lines->ratioRules},
  };
  // The notes are cleared at once, so a failed open leaves them empty; the rule lists are cleared
  // only after the open succeeds.
  notes->clear();
  LineReader reader;
  if (const ErrorCode code = reader.Open(path); code != kOk) {
    ConsoleStatus(" Configuration file (ZOK.CFG) not present");
    DiagnoseFile("Error opening", path, ReasonWithCode(code));
    return Outcome::Exit(1);
  }
  // The rest of Settings keeps the caller's defaults. The rule lists must be emptied because
  // AddRule only appends.
  settings->callsRules.clear();
  settings->uploadRules.clear();
  settings->messageRules.clear();
  settings->ratioRules.clear();
  int lineNumber = 0;
  while (!reader.AtEnd()) {
    std::string line;
    if (const ErrorCode code = reader.ReadLine(&line); code != kOk) {
      return IoFailure(code, "reading", path);
    }
    // Every line is counted, comments and blank ones included, so a note names the line as an
    // editor shows it.
    ++lineNumber;
    std::string keyword, value;
    if (!ParseConfigLine(line, &keyword, &value)) continue;
    ApplyConfigLine(keyword, value, lineNumber, settings, notes);
    // This records every line that parsed, refused and unknown keywords included; a repeated
    // keyword keeps its last line.
    lines->keywords[keyword] = lineNumber;
    // A line adds at most one rule to at most one list. A list one longer than its line vector
    // therefore took this line's rule, and the vector catches up in list order.
    for (const auto& [rules, numbers] : ruleLines) {
      if (numbers->size() < rules->size()) numbers->push_back(lineNumber);
    }
  }
  if (const ErrorCode code = reader.Close(); code != kOk) {
    return IoFailure(code, "closing", path);
  }
  DeriveSettings(mode, settings);
  // This keeps the line vector in step with the ratio rules that DeriveSettings has just emptied.
  if (settings->ratiofreeRefused) lines->ratioRules.clear();
  // The map's operator[] adds an entry of 0 for each of these keywords that the file does not
  // have.
  CheckBaseLocation(*settings, lines->keywords["rapath"], lines->keywords["msgpath"],
                    lines->keywords["msgboard"], notes);
  return Outcome::Continue();
}

}  // namespace zok
