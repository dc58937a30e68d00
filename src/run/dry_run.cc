#include "run/dry_run.h"

#include <vector>

#include "notify/notification.h"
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

Outcome DryRun::Announce(const MessageContext& message, const std::string& consoleText) {
  if (!SendsMessage(message)) {
    ConsoleStatus(consoleText);
    ConsoleLine(std::string(kIndent) + "No message: its subject or template is not set");
    return Outcome::Continue();
  }
  std::vector<std::string> text;
  if (Outcome outcome = PreviewNotification(message, *settings_, templates_, log_, &text);
      !outcome.ok()) {
    return outcome;
  }
  ConsoleStatus(consoleText);
  ConsoleLine(std::string(kIndent) + "To: " + message.user.name);
  ConsoleLine(std::string(kIndent) + "Subject: " + message.subject);
  if (showMessages_) {
    for (const std::string& line : text) ConsoleLine(std::string(kIndent) + "| " + line);
  }
  return Outcome::Continue();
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
