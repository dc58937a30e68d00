#include "users/subscription_list.h"

#include "support/console.h"
#include "support/error_text.h"
#include "support/line_reader.h"
#include "support/shared_file.h"
#include "support/text.h"

namespace zok {

namespace {

// Finds `tag` ("/S" or "/M"), removes it and the number text behind it (up to the next
// blank), and answers whether a tag was there; *number is the text's value if valid.
bool TakeTag(std::string* line, std::string_view tag, bool* valid, std::int32_t* number) {
  const std::size_t at = line->find(tag);
  if (at == std::string::npos) return false;
  line->erase(at, tag.size());
  std::size_t end = line->find(' ', at);
  if (end == std::string::npos) end = line->size();
  *valid = ParseNumber(std::string_view(*line).substr(at, end - at), number);
  line->erase(at, end - at);
  return true;
}

}  // namespace

bool ParseSubscriptionLine(std::string_view line, const Settings& settings,
                           SubscriptionEntry* entry, std::string* refusal) {
  std::string text = UpperText(line);
  entry->processed = false;
  entry->level = settings.subsec;
  entry->months = settings.subMonths;
  refusal->clear();
  bool valid = false;
  std::int32_t number;
  if (TakeTag(&text, "/S", &valid, &number) && valid) {
    if (!IsSecurityLevel(number)) *refusal = LevelOutOfRange("level", number);
    entry->level = static_cast<std::uint16_t>(number);
  }
  // Without a level of its own the entry takes subsec, and a refused subsec has none.
  if (!valid && settings.subsecRefused) *refusal = "the subsec level of zok.cfg is out of range";
  if (TakeTag(&text, "/M", &valid, &number)) {
    entry->months = valid ? static_cast<std::uint8_t>(number) : 0;
  }
  const std::string name = StripTrailing(text, ' ');
  entry->nameCut = name.size() > kMaxSubscriberName;
  entry->name = CutText(name, kMaxSubscriberName);
  return refusal->empty();
}

std::string FormatSubscriptionLine(const SubscriptionEntry& entry, const Settings& settings) {
  std::string line = entry.name;
  if (entry.level != settings.subsec) line += " /S" + std::to_string(entry.level);
  if (entry.months > 0) line += " /M" + std::to_string(entry.months);
  return line;
}

ErrorCode ReadSubscriptionList(const Settings& settings, SubscriptionList* list) {
  list->entries.clear();
  list->lines.clear();
  if (settings.sublist.empty()) return kOk;
  list->refused.clear();
  LineReader reader;
  // A list that cannot be opened is no list, and stays as it is for the next run. One
  // that is there is worth a word: its paid upgrades wait another night.
  if (const ErrorCode code = reader.Open(settings.sublist); code != kOk) {
    if (code != kFileNotFound && code != kPathNotFound) {
      Diagnostic(settings.sublist + ": cannot be opened: " + ReasonWithCode(code) +
                 "; no subscription is applied");
    }
    return kOk;
  }
  for (int number = 1; !reader.AtEnd(); ++number) {
    std::string line;
    if (const ErrorCode code = reader.ReadLine(&line); code != kOk) return code;
    if (line.empty()) continue;
    if (list->entries.size() >= kMaxSubscriptions) {
      list->lines.push_back({std::nullopt, line, number});
      continue;
    }
    SubscriptionEntry entry;
    std::string refusal;
    if (ParseSubscriptionLine(line, settings, &entry, &refusal)) {
      list->lines.push_back({list->entries.size(), line, number});
      list->entries.push_back(entry);
    } else {
      list->refused.push_back({LineNoteKind::kRefused, number,
                               refusal + "; \"" + line + "\" not applied, kept in the list"});
      list->lines.push_back({std::nullopt, line, number});
    }
  }
  return reader.Close();
}

ErrorCode WriteSubscriptionList(const Settings& settings, const SubscriptionList& list) {
  std::string text;
  for (const SubscriptionList::Line& line : list.lines) {
    if (!line.entry) {
      text += line.text + "\r\n";
    } else if (const SubscriptionEntry& entry = list.entries[*line.entry]; !entry.processed) {
      // A cut name written back would lose its end for good: the line goes back whole.
      text += (entry.nameCut ? line.text : FormatSubscriptionLine(entry, settings)) + "\r\n";
    }
  }
  return ReplaceFile(settings.sublist, text);
}

std::string SubscriptionEndDate(const DateTimeParts& runDate, std::uint8_t months) {
  int month = runDate.month + months;
  int year = runDate.year;
  while (month > 12) {
    month -= 12;
    ++year;
  }
  return ZeroFilled(static_cast<std::int16_t>(month), 2) + "-" + ZeroFilled(runDate.day, 2) + "-" +
         TwoDigitYear(year);
}

}  // namespace zok
