#include "users/subscription_list.h"

#include <deque>
#include <map>
#include <optional>

#include "support/console.h"
#include "support/error_text.h"
#include "support/line_reader.h"
#include "support/shared_file.h"
#include "support/text.h"

namespace zok {

namespace {

// Finds `tag` ("/S" or "/M"), removes it and the number text behind it, and answers
// whether a tag was there. The number text ends at the next blank or at the next "/",
// so "/S45/M3" is read as both switches, never as one that does not parse.
bool TakeTag(std::string* line, std::string_view tag, std::string* text) {
  const std::size_t at = line->find(tag);
  if (at == std::string::npos) return false;
  line->erase(at, tag.size());
  std::size_t end = line->find_first_of(" /", at);
  if (end == std::string::npos) end = line->size();
  *text = line->substr(at, end - at);
  line->erase(at, end - at);
  return true;
}

// The number of a tag when it is one in 0..high; otherwise why not, into *refusal.
bool TagNumber(std::string_view tag, const std::string& text, std::int32_t high,
               std::int32_t* number, std::string* refusal) {
  if (text.empty()) {
    *refusal = std::string(tag) + " has no number";
  } else if (!ParseNumber(text, number)) {
    *refusal = std::string(tag) + " \"" + text + "\" does not parse";
  } else if (*number < 0 || *number > high) {
    *refusal = std::string(tag) + " " + std::to_string(*number) + " is out of range 0-" +
               std::to_string(high);
  } else {
    return true;
  }
  return false;
}

}  // namespace

bool ParseSubscriptionLine(std::string_view line, const Settings& settings,
                           SubscriptionEntry* entry, std::string* refusal) {
  std::string text = UpperText(line);
  entry->processed = false;
  entry->level = settings.subsec;
  entry->months = settings.subMonths;
  refusal->clear();
  std::string number;
  std::int32_t value = 0;
  // A paid level is never guessed: a level or a month count that does not read as
  // written, or no level at all, keeps the entry from being applied.
  if (TakeTag(&text, "/S", &number)) {
    if (TagNumber("level", number, 65535, &value, refusal)) {
      entry->level = static_cast<std::uint16_t>(value);
    }
  } else if (settings.subsecState == SubsecState::kMissing) {
    *refusal = "no /S level, and zok.cfg has no subsec line";
  } else if (settings.subsecState == SubsecState::kRefused) {
    *refusal = "no /S level, and the subsec line of zok.cfg is not used";
  }
  if (TakeTag(&text, "/M", &number) && refusal->empty()) {
    if (TagNumber("months", number, 255, &value, refusal)) {
      entry->months = static_cast<std::uint8_t>(value);
    }
  }
  // A second /S or /M would stay in the name, which then matches nobody for ever.
  if (refusal->empty() &&
      (text.find("/S") != std::string::npos || text.find("/M") != std::string::npos)) {
    *refusal = "a second /S or /M";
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

namespace {

// The non-empty lines of the list as it stands now; *gone when there is no list.
ErrorCode ReadListLines(const std::string& path, std::vector<std::string>* lines, bool* gone) {
  LineReader reader;
  const ErrorCode opened = reader.Open(path);
  *gone = opened == kFileNotFound || opened == kPathNotFound;
  if (opened != kOk) return *gone ? kOk : opened;
  while (!reader.AtEnd()) {
    std::string line;
    if (const ErrorCode code = reader.ReadLine(&line); code != kOk) return code;
    if (!line.empty()) lines->push_back(std::move(line));
  }
  return reader.Close();
}

}  // namespace

ErrorCode WriteSubscriptionList(const Settings& settings, const SubscriptionList& list) {
  // What becomes of each line the run read, by its text: gone (applied) or written as.
  std::map<std::string, std::deque<std::optional<std::string>>> fates;
  for (const SubscriptionList::Line& line : list.lines) {
    std::optional<std::string> fate = line.text;
    if (line.entry) {
      const SubscriptionEntry& entry = list.entries[*line.entry];
      if (entry.processed) {
        fate.reset();
      } else if (!entry.nameCut) {
        // A cut name written back would lose its end for good: such a line goes back
        // whole, the others in normal form.
        fate = FormatSubscriptionLine(entry, settings);
      }
    }
    fates[line.text].push_back(std::move(fate));
  }
  // A web form or the sysop may have written the list while the run went on: the list
  // is read again, and only the lines this run read are changed; every line added since
  // stays as written, or its payment would be lost. A list removed since stays removed.
  std::vector<std::string> lines;
  bool gone = false;
  if (const ErrorCode code = ReadListLines(settings.sublist, &lines, &gone); code != kOk || gone) {
    return code;
  }
  std::string text;
  for (const std::string& line : lines) {
    std::optional<std::string> fate = line;
    if (const auto found = fates.find(line); found != fates.end() && !found->second.empty()) {
      fate = std::move(found->second.front());
      found->second.pop_front();
    }
    if (fate) text += *fate + "\r\n";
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
