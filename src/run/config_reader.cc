#include "run/config_reader.h"

#include <cstdint>

#include "support/console.h"
#include "support/line_reader.h"
#include "support/text.h"

namespace zok {

namespace {

// The number of a value, or `fallback` when it is not a valid number; low 16 bits.
std::uint16_t NumberOr(std::string_view value, std::uint16_t fallback) {
  std::int32_t number;
  if (!ParseNumber(value, &number)) return fallback;
  return static_cast<std::uint16_t>(number);
}

// Takes the text before the first blank of *rest as a number and removes it, the
// blank and the blanks after it. Without a blank the part is empty and nothing goes.
std::uint16_t TakeRulePart(std::string_view* rest) {
  const std::size_t blank = rest->find(' ');
  if (blank == std::string_view::npos) return 0;
  const std::uint16_t number = NumberOr(rest->substr(0, blank), 0);
  rest->remove_prefix(blank + 1);
  while (!rest->empty() && rest->front() == ' ') rest->remove_prefix(1);
  return number;
}

void AddRule(std::vector<LevelRule>* rules, std::string_view value) {
  if (rules->size() >= kMaxRulesPerList) return;
  rules->push_back(ParseLevelRule(value));
}

}  // namespace

bool ParseConfigLine(std::string_view line, std::string* keyword, std::string* value) {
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

LevelRule ParseLevelRule(std::string_view value) {
  LevelRule rule;
  rule.fromLevel = TakeRulePart(&value);
  rule.threshold = TakeRulePart(&value);
  rule.toLevel = NumberOr(value, 0);
  return rule;
}

void ApplyConfigLine(std::string_view keyword, std::string_view value, Settings* s) {
  struct TextKeyword {
    std::string_view keyword;
    std::string Settings::*field;
  };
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
      return;
    }
  }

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
    s->exclude = NumberOr(value, 64001);
  } else if (keyword == "msgtype") {
    const std::string letter = UpperText(value.substr(0, 1));
    if (letter == "H" || letter == "J") s->msgtype = letter[0];
  } else if (keyword == "msgboard") {
    s->msgboard = static_cast<std::int16_t>(NumberOr(value, 1));
  } else if (keyword == "ratiofree") {
    s->ratiofree = NumberOr(value, 0);
  } else if (keyword == "subsec") {
    s->subsec = NumberOr(value, 0);
  } else if (keyword == "calls") {
    AddRule(&s->callsRules, value);
  } else if (keyword == "uploadk") {
    AddRule(&s->uploadRules, value);
  } else if (keyword == "messages") {
    AddRule(&s->messageRules, value);
  } else if (keyword == "ratio") {
    AddRule(&s->ratioRules, value);
  }
}

void DeriveSettings(RunMode mode, Settings* s) {
  AddBackslash(&s->rapath);
  if (s->rapath.empty()) s->rapath = "\\";
  s->statisticsActive = IsStatisticsRun(mode) && !s->statscrn.empty();
  s->helloActive = !s->hellosubject.empty() && !s->hellotext.empty();
  s->callsActive = !s->callssubject.empty() && !s->callstext.empty();
  s->messagesActive = !s->msgssubject.empty() && !s->msgstext.empty();
  s->uploadActive = !s->uplksubject.empty() && !s->uplktext.empty();
  s->ratioActive =
      !s->rdowntext.empty() && !s->ruptext.empty() && !s->rupsubj.empty() && !s->rdownsubj.empty();
  if (s->msgname.empty()) s->msgname = s->sysop;
  if (s->msgtype == 'H') {
    // Blanks become "0" only to zero-fill the board digits: a blank in rapath is part
    // of a Linux directory name and stays.
    s->areaId = CutText("H" + ZeroFilled(s->msgboard, 3) + s->rapath);
  } else {
    s->areaId = CutText("J" + s->msgpath);
  }
}

Outcome ReadSettings(std::string_view path, RunMode mode, Settings* settings) {
  LineReader reader;
  if (reader.Open(path) != kOk) {
    ConsoleStatus(" Configuration file (ZOK.CFG) not present");
    return Outcome::Exit(1);
  }
  settings->callsRules.clear();
  settings->uploadRules.clear();
  settings->messageRules.clear();
  settings->ratioRules.clear();
  while (!reader.AtEnd()) {
    std::string line;
    if (const ErrorCode code = reader.ReadLine(&line); code != kOk) {
      return IoFailure(code, "reading", path);
    }
    std::string keyword, value;
    if (ParseConfigLine(line, &keyword, &value)) ApplyConfigLine(keyword, value, settings);
  }
  if (const ErrorCode code = reader.Close(); code != kOk) {
    return IoFailure(code, "closing", path);
  }
  DeriveSettings(mode, settings);
  return Outcome::Continue();
}

}  // namespace zok
