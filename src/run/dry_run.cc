/*
 * Prints to the console what a run would do, in place of writing it. Announce and ShowDelivery
 * both end in ShowMessage, which prints the recipient and subject, and the text only when
 * showMessages_ is set. KeepRecord stores user records the run would write, keyed by record
 * number; KeptRecord and AsWritten hand them back, so later steps read those writes rather than
 * the file. Bind must come before Announce, which dereferences settings_.
 */
#include "run/dry_run.h"

#include <vector>

#include "msgbase/area_factory.h"
#include "notify/notification.h"
#include "run/base_findings.h"
#include "support/console.h"
#include "users/statistics_screen.h"

namespace zok {

namespace {

// Indent of the lines about one action's message, under its console line.
constexpr const char* kIndent = "      ";

}  // namespace

void DryRun::ShowStart() const {
  ConsoleStatus(" Dry run: nothing is written; this is what a run would do.");
  ConsoleLine("");
}

// A message that would not be sent still gets its console line and a note, and the pass goes on.
Outcome DryRun::Announce(const MessageContext& message, const std::string& consoleText) {
  if (!SendsMessage(message)) {
    ConsoleStatus(consoleText);
    ConsoleLine(std::string(kIndent) + "No message: its subject or template is not set");
    return Outcome::Continue();
  }
  std::vector<std::string> text;
  // The preview is built before anything is printed, so a failing base or template stops the run
  // without a console line for this action.
  if (Outcome outcome = PreviewNotification(message, *settings_, templates_, log_, &text);
      !outcome.ok()) {
    return outcome;
  }
  ConsoleStatus(consoleText);
  ShowMessage(message.user.name, message.subject, text);
  return Outcome::Continue();
}

void DryRun::ShowDelivery(const ComposedMessage& message) const {
  // The control lines are the base's, not the text the user reads.
  std::vector<std::string> text;
  for (const std::string& line : message.lines) {
    // Lines starting with kControlChar are left out of what is shown.
    if (!line.starts_with(kControlChar)) text.push_back(line);
  }
  ShowMessage(message.to, message.subject, text);
}

void DryRun::ShowMessage(const std::string& to, const std::string& subject,
                         const std::vector<std::string>& text) const {
  ConsoleLine(std::string(kIndent) + "To: " + to);
  ConsoleLine(std::string(kIndent) + "Subject: " + subject);
  if (showMessages_) {
    for (const std::string& line : text) ConsoleLine(std::string(kIndent) + "| " + line);
  }
}

void DryRun::KeepRecord(std::int64_t number, const UserRecord& record) {
  // A later record for the same number replaces the earlier one, so the last write wins.
  kept_.insert_or_assign(number, record);
}

const UserRecord* DryRun::KeptRecord(std::int64_t number) const {
  const auto kept = kept_.find(number);
  return kept == kept_.end() ? nullptr : &kept->second;
}

void DryRun::ShowRepair(std::string_view areaId) const {
  // A base that is not there is not set right: the run creates or drops, as shown.
  if (!AreaExists(areaId)) return;
  const BaseFindings findings = FindBaseFaults(areaId);
  std::vector<std::string> problems;
  // Only faults marked as a problem are listed; if none are, nothing is printed.
  for (const BaseFault& fault : findings.faults) {
    if (fault.problem) problems.push_back(fault.text);
  }
  if (problems.empty()) return;
  ConsoleStatus(" A run first sets right what it finds in the message base " + BasePlace(areaId) +
                ":");
  for (const std::string& problem : problems) ConsoleLine(std::string(kIndent) + problem);
  ConsoleLine(std::string(kIndent) + "What follows is read from the base as it is now.");
}

void DryRun::ShowNotRepeated(const std::string& text) {
  ConsoleLine(std::string(kIndent) + "Not repeated: " + text);
}

const UserRecord* DryRun::AsWritten(std::uint32_t number, const UserRecord* read) {
  // The number is widened to match the int64 keys of kept_; a kept record wins over the one read.
  const UserRecord* kept = KeptRecord(number);
  return kept != nullptr ? kept : read;
}

void DryRun::ShowFigures(const std::string& statscrn, const UserStatistics& stats) const {
  ConsoleStatus(" Statistics screen " + statscrn + " (not written):");
  for (const std::string& line : StatisticsTableText(stats)) ConsoleLine(line);
  ConsoleLine("");
}

void DryRun::ShowEnd() const {
  ConsoleStatus(" Dry run done; nothing was written.");
  ConsoleLine("");
}

}  // namespace zok
