// checkbase: checks that a Hudson or JAM message base is whole, counted and aligned,
// and that it holds an expected set of messages exactly once.
//
//   checkbase [OPTIONS] hudson DIRECTORY
//   checkbase [OPTIONS] jam PATH-AND-BASE-NAME
//
// Options:
//   --expect FILE        one expected message per line, "recipient|subject"
//   --writers W --count C  expect "All|w<w>-<i>" for every writer w < W and i < C
//                        (the messages of postmsg)
//   --list               print every message as "number|recipient|subject"
//   --contents           print every message as "message|recipient|subject|text", the
//                        text without its control lines, its lines joined by "\n"
//
// The files are read directly by their record layouts; nothing of the program's reading
// side is used, so a fault there cannot hide a fault in the files. Every problem is
// printed as "problem CATEGORY: detail" (at most five details per category) followed by
// "count CATEGORY N", then one line "categories: ..." and the verdict "verdict: OK" or "verdict:
// FAILED". Exit code 0 for OK, 1 for FAILED, 2 for a usage error.

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msgbase/base_check.h"
#include "stress_message.h"

namespace {

using zok::basecheck::Found;
using zok::basecheck::Report;

void CheckMessages(const std::vector<Found>& found, const std::set<std::string>& expected,
                   bool haveExpectation, Report* report) {
  std::map<std::string, int> seen;
  for (const Found& message : found) {
    const std::string key = message.to + "|" + message.subject;
    if (++seen[key] == 2) report->Add("message-duplicate", key);
    if (zok::stress::IsStressSubject(message.subject) &&
        message.text != zok::stress::StressText(message.subject)) {
      report->Add("text-corrupt", key + " number " + std::to_string(message.number));
    }
    if (haveExpectation && expected.count(key) == 0) report->Add("message-unexpected", key);
  }
  for (const std::string& key : expected) {
    if (seen.count(key) == 0) report->Add("message-missing", key);
  }
}

// "problem CATEGORY: detail" lines and "count CATEGORY N" for each category, then the
// categories and the verdict.
void Print(const Report& report) {
  for (const auto& [category, details] : report.problems()) {
    for (const std::string& detail : details) {
      std::printf("problem %s: %s\n", category.c_str(), detail.c_str());
    }
    const int more = report.Count(category) - static_cast<int>(details.size());
    if (more > 0) std::printf("problem %s: ... and %d more\n", category.c_str(), more);
    std::printf("count %s %d\n", category.c_str(), report.Count(category));
  }
  std::printf("categories: %s\n", report.Categories().c_str());
  std::printf("verdict: %s\n", report.ok() ? "OK" : "FAILED");
}

int Usage() {
  std::fprintf(stderr,
               "usage: checkbase [--expect FILE] [--writers W --count C] [--list] [--contents] "
               "hudson DIRECTORY | jam PATH\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> expected;
  bool haveExpectation = false;
  bool list = false;
  bool contents = false;
  int writers = 0, count = 0;
  int at = 1;
  for (; at < argc && std::string(argv[at]).rfind("--", 0) == 0; ++at) {
    const std::string option = argv[at];
    if (option == "--list") {
      list = true;
    } else if (option == "--contents") {
      contents = true;
    } else if (at + 1 >= argc) {
      return Usage();
    } else if (option == "--expect") {
      std::ifstream in(argv[++at]);
      if (!in) return Usage();
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) expected.insert(line);
      }
      haveExpectation = true;
    } else if (option == "--writers") {
      writers = std::atoi(argv[++at]);
    } else if (option == "--count") {
      count = std::atoi(argv[++at]);
    } else {
      return Usage();
    }
  }
  if (argc - at != 2) return Usage();
  for (int w = 0; w < writers; ++w) {
    for (int i = 0; i < count; ++i) expected.insert("All|" + zok::stress::StressSubject(w, i));
    haveExpectation = true;
  }

  const std::string kind = argv[at];
  Report report;
  std::vector<Found> found;
  if (kind == "hudson") {
    zok::basecheck::CheckHudson(argv[at + 1], &report, &found);
  } else if (kind == "jam") {
    zok::basecheck::CheckJam(argv[at + 1], &report, &found);
  } else {
    return Usage();
  }
  CheckMessages(found, expected, haveExpectation, &report);
  if (list) {
    for (const Found& message : found) {
      std::printf("%lld|%s|%s\n", static_cast<long long>(message.number), message.to.c_str(),
                  message.subject.c_str());
    }
  }
  if (contents) {
    for (const Found& message : found) {
      std::printf("message|%s|%s|%s\n", message.to.c_str(), message.subject.c_str(),
                  zok::basecheck::Contents(message.text).c_str());
    }
  }
  std::printf("messages %zu\n", found.size());
  Print(report);
  return report.ok() ? 0 : 1;
}
