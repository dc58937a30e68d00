/*
 * Turns the message base checker's report into findings a sysop reads. FindBaseFaults picks the
 * Hudson or JAM check by the area id's first letter, runs it without the base lock, and maps each
 * reported category through kBaseFaults to words and a kind. Problems and notes become BaseFault
 * entries, kNone categories are dropped, and a category missing from the table is shown by its own
 * name as a problem. A JAM base whose three files together exceed kMaxBaseBytesRead is not read;
 * only its size is reported.
 */
#include "run/base_findings.h"

#include <algorithm>
#include <iterator>

#include "msgbase/base_check.h"
#include "msgbase/jam/jam_format.h"
#include "support/platform.h"
#include "support/text.h"

namespace zok {

namespace {

// The most of a message base's files read into memory; a Hudson base is never that
// large.
constexpr std::int64_t kMaxBaseBytesRead = std::int64_t{256} << 20;

// What a fault the message base checker names means to a sysop, and whether a run acts
// on it. A category not in the table is shown by its name, as a problem.
enum class BaseFaultKind { kProblem, kNote, kNone };
// Ties a checker category to its kind and the words shown in its place.
struct FaultWords {
  std::string_view category;
  BaseFaultKind kind;
  std::string_view words;
};
// Searched in order by category; a kNone entry's words are never shown, because FindBaseFaults
// skips that category before building text.
constexpr FaultWords kBaseFaults[] = {
    {"file-missing", BaseFaultKind::kProblem, "a file of the base is missing"},
    {"info-size", BaseFaultKind::kProblem, "MSGINFO.BBS is not one whole record"},
    {"info-damaged", BaseFaultKind::kProblem, "the base header of the .JHR file is damaged"},
    {"record-torn", BaseFaultKind::kProblem, "a file ends inside a record"},
    {"header-torn", BaseFaultKind::kProblem, "a message header is torn"},
    {"header-without-index", BaseFaultKind::kProblem, "a message header has no index record"},
    {"header-without-toindex", BaseFaultKind::kProblem,
     "a message header has no record in MSGTOIDX.BBS"},
    {"index-without-header", BaseFaultKind::kProblem, "an index record leads to no message header"},
    {"toindex-without-header", BaseFaultKind::kProblem,
     "MSGTOIDX.BBS holds records of no message header"},
    {"index-mismatch", BaseFaultKind::kProblem,
     "an index record disagrees with its message header"},
    {"toindex-mismatch", BaseFaultKind::kProblem,
     "a record of MSGTOIDX.BBS names another recipient than its message header"},
    {"index-shares-header", BaseFaultKind::kProblem,
     "two index records lead to one message header"},
    {"index-header-number-mismatch", BaseFaultKind::kProblem,
     "an index record leads to the header of another message number"},
    {"index-crc-mismatch", BaseFaultKind::kProblem,
     "an index record holds another recipient checksum than its message header"},
    {"number-duplicate", BaseFaultKind::kProblem, "two live messages have one number"},
    {"text-shared", BaseFaultKind::kProblem, "two messages share text"},
    {"text-overlap", BaseFaultKind::kProblem, "the texts of two messages overlap"},
    {"text-out-of-range", BaseFaultKind::kProblem,
     "a message's text lies beyond the end of the text file"},
    {"text-block-short", BaseFaultKind::kProblem,
     "a text record inside a message's text is not full"},
    {"text-without-header", BaseFaultKind::kProblem, "text lies behind every message's text"},
    {"info-counters-behind", BaseFaultKind::kProblem,
     "the base's counters count fewer messages than it holds"},
    {"info-counters-ahead", BaseFaultKind::kProblem,
     "the base's counters count more messages than it holds"},
    // No run reads the lowest number; a reader that starts there may miss messages.
    {"info-low-above-messages", BaseFaultKind::kNote,
     "the lowest message number of MSGINFO.BBS is above the first message"},
    // Deleting messages, and packing without renumbering, leave gaps: nothing wrong.
    {"number-not-consecutive", BaseFaultKind::kNone, ""},
};

}  // namespace

std::string BasePlace(std::string_view areaId) {
  // An id of "H", three board digits and a directory, such as "H007/srv/bbs/", becomes "board 7 in
  // /srv/bbs/"; the letter is upper-cased, so "h" counts too.
  if (areaId.size() >= 4 && UpperText(areaId.substr(0, 1)) == "H") {
    return "board " + std::to_string(TextToLong(areaId.substr(1, 3))) + " in " +
           std::string(areaId.substr(4));
  }
  // Any other id loses only its type letter; an empty id gives an empty string.
  return std::string(areaId.substr(std::min<std::size_t>(1, areaId.size())));
}

BaseFindings FindBaseFaults(std::string_view areaId) {
  BaseFindings findings;
  if (areaId.empty()) return findings;
  // Upper-casing the one-letter substring accepts "j" and "h"; an id with any other letter runs no
  // check and yields no faults.
  const char type = UpperText(areaId.substr(0, 1))[0];
  basecheck::Report report;
  std::vector<basecheck::Found> found;
  // A Hudson base is read without a size check, since the limit's comment holds that it never
  // grows that large.
  if (type == 'H') {
    // "H", three board digits, then the directory.
    basecheck::CheckHudson(std::string(areaId.substr(std::min<std::size_t>(4, areaId.size()))),
                           &report, &found);
  } else if (type == 'J') {
    const std::string base(areaId.substr(1));
    std::int64_t bytes = 0;
    for (const char* extension :
         {jam::kHeaderExtension, jam::kTextExtension, jam::kIndexExtension}) {
      bytes += Platform::Get().Stat(base + extension).size;
    }
    // Example: files of 200, 80 and 20 MB sum to 300 MB, over the 256 MB limit, so tooLarge holds
    // the byte count and the faults stay empty.
    if (bytes > kMaxBaseBytesRead) {
      findings.tooLarge = bytes;
      return findings;
    }
    basecheck::CheckJam(base, &report, &found);
  }
  for (const auto& problem : report.problems()) {
    const std::string& category = problem.first;
    const std::vector<std::string>& details = problem.second;
    const auto fault = std::find_if(std::begin(kBaseFaults), std::end(kBaseFaults),
                                    [&](const FaultWords& f) { return f.category == category; });
    // An unknown category counts as a problem, so a check answers 1 on it rather than passing it
    // by.
    const BaseFaultKind kind =
        fault == std::end(kBaseFaults) ? BaseFaultKind::kProblem : fault->kind;
    if (kind == BaseFaultKind::kNone) continue;
    // Three reports of one category give more = 2, so the text reads "words (first detail, and 2
    // more)"; a single report adds no "more" part.
    const int more = report.Count(category) - 1;
    findings.faults.push_back(
        {kind == BaseFaultKind::kProblem,
         (fault == std::end(kBaseFaults) ? category : std::string(fault->words)) + " (" +
             details.front() + (more > 0 ? ", and " + std::to_string(more) + " more" : "") + ")"});
  }
  return findings;
}

}  // namespace zok
