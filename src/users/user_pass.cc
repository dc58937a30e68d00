#include "users/user_pass.h"

#include <string>

#include "notify/notification.h"
#include "support/console.h"
#include "support/text.h"
#include "users/level_rules.h"
#include "users/user_file.h"

namespace zok {

namespace {

// The state of one pass: the open file, the record being processed and its number,
// and the message context that carries over from user to user.
class Pass {
 public:
  explicit Pass(const PassContext& context) : context_(context), settings_(*context.settings) {}

  Outcome Run(UserStatistics* stats);

 private:
  Outcome ProcessUser();
  Outcome Greet();
  Outcome ThresholdGroup(const std::vector<LevelRule>& rules, std::int64_t counter,
                         const std::string& subject, const std::string& textFile,
                         std::string_view tag);
  Outcome RatioRules();
  Outcome Subscriptions();

  // Writes the changed record back to its place; the notification of the change must
  // only be composed once the change is on disk.
  Outcome WriteBack();
  // Sends the notification, then the console line (with `report`), then the log line.
  Outcome Announce(const std::string& subject, const std::string& textFile,
                   const std::string& consoleText, const std::string& logText);
  // A level change: fromLevel and the new security into the record, written back and
  // announced with the " upgraded from" or " downgraded from" lines.
  Outcome ChangeLevel(std::uint16_t toLevel, std::string_view verb, const std::string& subject,
                      const std::string& textFile, const std::string& suffix);

  const PassContext& context_;
  const Settings& settings_;
  UserFile file_;
  UserRecord record_;
  std::uint32_t number_ = 0;
  MessageContext message_;
};

Outcome Pass::Run(UserStatistics* stats) {
  PassPreview* const preview = context_.preview;
  if (const ErrorCode code = file_.Open(settings_.rapath, preview != nullptr); code != kOk) {
    return ReportOpenError(kUserFileName, file_.path(), code);
  }
  ConsoleLine(std::string(1, kStatusMark) + " Processing users" + (settings_.report ? ":" : ""));
  if (preview == nullptr) {
    if (const ErrorCode code = context_.log->Write("Processing users"); code != kOk) {
      return IoFailure(code, "writing", context_.log->path());
    }
  }
  for (number_ = 0; !file_.AtEnd(); ++number_) {
    const UserRecord* read;
    if (const ErrorCode code = file_.ReadNext(&read); code != kOk) {
      return IoFailure(code, "reading", file_.path());
    }
    if (read->deleted()) continue;
    CountUser(*read, settings_.statisticsActive && read->security() < settings_.exclude, stats);
    // Most records are only counted; a copy is made for those the pass may change.
    if (!context_.processNewUsers && !IsProcessingRun(context_.mode)) continue;
    record_ = *read;
    if (Outcome outcome = ProcessUser(); !outcome.ok()) return outcome;
  }
  if (const ErrorCode code = file_.Close(); code != kOk) {
    return IoFailure(code, "closing", file_.path());
  }
  return Outcome::Continue();
}

Outcome Pass::ProcessUser() {
  if (context_.processNewUsers) {
    if (Outcome outcome = Greet(); !outcome.ok()) return outcome;
  }
  if (!IsProcessingRun(context_.mode)) return Outcome::Continue();

  const struct {
    const std::vector<LevelRule>& rules;
    std::int64_t counter;
    const std::string& subject;
    const std::string& textFile;
    std::string_view tag;
  } groups[] = {
      {settings_.callsRules, record_.calls(), settings_.callssubject, settings_.callstext,
       " [Calls => "},
      {settings_.uploadRules, record_.uploadK(), settings_.uplksubject, settings_.uplktext,
       " [UploadsK => "},
      {settings_.messageRules, record_.messages(), settings_.msgssubject, settings_.msgstext,
       " [Messages => "},
  };
  for (const auto& group : groups) {
    Outcome outcome =
        ThresholdGroup(group.rules, group.counter, group.subject, group.textFile, group.tag);
    if (!outcome.ok()) return outcome;
  }
  if (Outcome outcome = RatioRules(); !outcome.ok()) return outcome;
  return Subscriptions();
}

Outcome Pass::Greet() {
  const std::string firstCall = SortableDate(record_.firstDate());
  if (!(context_.lastRun <= firstCall && firstCall < context_.today)) {
    return Outcome::Continue();
  }
  message_.user = RecipientOf(record_);
  const std::string text = record_.name() + " sent Hello message [New user]";
  return Announce(settings_.hellosubject, settings_.hellotext, "   " + text, "  " + text);
}

Outcome Pass::ThresholdGroup(const std::vector<LevelRule>& rules, std::int64_t counter,
                             const std::string& subject, const std::string& textFile,
                             std::string_view tag) {
  const GroupResult result = ApplyThresholdGroup(rules, record_.security(), counter);
  message_.toLevel = result.level;
  if (result.level == record_.security()) return Outcome::Continue();
  return ChangeLevel(result.level, "upgraded", subject, textFile,
                     std::string(tag) + std::to_string(result.threshold) + "]");
}

Outcome Pass::RatioRules() {
  const std::vector<LevelRule>& rules = settings_.ratioRules;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const LevelRule& rule = rules[i];
    const RatioAction action = DecideRatio(rule, record_.security(), record_.downloadK(),
                                           record_.uploadK(), settings_.ratiofree);
    if (action == RatioAction::kNone) continue;
    const bool down = action == RatioAction::kDowngrade;
    message_.ratioEntry = static_cast<std::uint8_t>(i + 1);
    message_.requiredRatio = "1:" + std::to_string(rule.threshold);
    message_.currentRatio =
        CurrentRatioText(record_.downloadK(), record_.uploadK(), settings_.ratiofree);
    const std::string suffix =
        std::string(down ? " [Ratio > 1:" : " [Ratio < 1:") + std::to_string(rule.threshold) + "]";
    Outcome outcome = down ? ChangeLevel(rule.toLevel, "downgraded", settings_.rdownsubj,
                                         settings_.rdowntext, suffix)
                           : ChangeLevel(rule.fromLevel, "upgraded", settings_.rupsubj,
                                         settings_.ruptext, suffix);
    if (!outcome.ok()) return outcome;
  }
  return Outcome::Continue();
}

Outcome Pass::Subscriptions() {
  if (context_.subscriptions == nullptr) return Outcome::Continue();
  const std::string name = UpperText(record_.name());
  // Every entry is visited: a name listed twice is applied twice, in list order.
  for (SubscriptionEntry& entry : context_.subscriptions->entries) {
    if (entry.name != name) continue;
    entry.processed = true;
    record_.set_subDate(SubscriptionEndDate(context_.runDate, entry.months));
    Outcome outcome = ChangeLevel(entry.level, "upgraded", settings_.subsubject, settings_.subtext,
                                  " [Subscription]");
    if (!outcome.ok()) return outcome;
  }
  return Outcome::Continue();
}

Outcome Pass::ChangeLevel(std::uint16_t toLevel, std::string_view verb, const std::string& subject,
                          const std::string& textFile, const std::string& suffix) {
  message_.fromLevel = record_.security();
  message_.toLevel = toLevel;
  record_.set_security(toLevel);
  if (Outcome outcome = WriteBack(); !outcome.ok()) return outcome;
  const std::string from = std::to_string(message_.fromLevel);
  const std::string to = std::to_string(toLevel);
  const std::string who = record_.name() + " " + std::string(verb) + " from ";
  return Announce(subject, textFile, "   " + who + from + " to " + to + suffix,
                  "  " + who + "level " + from + " to level " + to + suffix);
}

Outcome Pass::WriteBack() {
  // A preview keeps the change in memory only, so that chained rules still see it.
  if (context_.preview == nullptr) {
    if (const ErrorCode code = file_.WriteBack(number_, record_); code != kOk) {
      return IoFailure(code, "writing", file_.path());
    }
  }
  message_.user = RecipientOf(record_);
  return Outcome::Continue();
}

Outcome Pass::Announce(const std::string& subject, const std::string& textFile,
                       const std::string& consoleText, const std::string& logText) {
  message_.subject = subject;
  message_.textFile = textFile;
  if (context_.preview != nullptr) return context_.preview->Announce(message_, consoleText);
  if (Outcome outcome = SendNotification(message_, settings_, context_.serials, context_.log);
      !outcome.ok()) {
    return outcome;
  }
  if (settings_.report) ConsoleStatus(consoleText);
  if (const ErrorCode code = context_.log->Write(logText); code != kOk) {
    return IoFailure(code, "writing", context_.log->path());
  }
  return Outcome::Continue();
}

}  // namespace

Recipient RecipientOf(const UserRecord& record) {
  return {.name = record.name(),
          .calls = record.calls(),
          .uploadK = record.uploadK(),
          .uploadF = record.uploadF(),
          .downloadK = record.downloadK(),
          .downloadF = record.downloadF(),
          .messages = record.messages()};
}

Outcome RunUserPass(const PassContext& context, UserStatistics* stats) {
  Pass pass(context);
  return pass.Run(stats);
}

}  // namespace zok
