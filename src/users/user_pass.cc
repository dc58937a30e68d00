#include "users/user_pass.h"

#include <algorithm>
#include <span>
#include <string>

#include "notify/message_fit.h"
#include "notify/notification.h"
#include "support/console.h"
#include "support/progress_timer.h"
#include "support/shared_file.h"
#include "support/text.h"
#include "users/level_rules.h"
#include "users/user_file.h"

namespace zok {

namespace {

// The state of one pass: the open file, the record being processed and its number,
// and the message context that carries over from user to user.
class Pass {
 public:
  explicit Pass(const PassContext& context)
      : context_(context),
        settings_(*context.settings),
        tally_(context.tally != nullptr ? *context.tally : ownTally_) {
    if (context.earlier != nullptr) earlierSubscriptions_ = context.earlier->subscribed;
  }

  Outcome Run(UserStatistics* stats);

 private:
  Outcome ProcessUser();
  Outcome Greet();
  Outcome ThresholdGroup(NotificationKind kind, const std::vector<LevelRule>& rules,
                         std::int64_t counter,
                         const std::string& subject, const std::string& textFile,
                         std::string_view tag);
  Outcome RatioRules();
  Outcome Subscriptions();

  // The one way a notification leaves the pass: composed, journaled, the record written
  // back when the notification announces a change of it, the message posted and its
  // journal entry marked done; then the console line (with `report`) and the log line.
  Outcome Notify(NotificationKind kind, bool changesRecord, const std::string& subject,
                 const std::string& textFile, const std::string& consoleText,
                 const std::string& logText);
  // A level change: fromLevel and the new security into the record, written back and
  // announced with the " upgraded from" or " downgraded from" lines.
  Outcome ChangeLevel(NotificationKind kind, std::uint16_t toLevel, std::string_view verb,
                      const std::string& subject, const std::string& textFile,
                      const std::string& suffix);
  // The action's console line (with `report`) and its log line.
  Outcome ShowAction(const std::string& consoleText, const std::string& logText);
  // The record as the file holds it now, with only the fields a change of `kind` sets
  // taken from the pass's copy, into *updated; those fields before and after into
  // *fields. *overtaken says why the change must not be made, if it must not: the
  // record holds another user now or a deleted one, or the file ends before it (a
  // packer ran), or another program set the user's level since the pass read it.
  Outcome PrepareWrite(NotificationKind kind, UserRecord* updated, std::vector<RecordField>* fields,
                       std::string* overtaken);
  bool GreetedBefore() const;
  // Takes one subscription of `name` that a stopped run applied, when there is one.
  bool TakeEarlierSubscription(const std::string& name);

  const PassContext& context_;
  const Settings& settings_;
  UserFile file_;
  UserRecord record_;
  std::uint32_t number_ = 0;
  MessageContext message_;
  std::vector<std::string> earlierSubscriptions_;
  PassTally ownTally_;
  PassTally& tally_;
  // Set by Notify when the record no longer held the user: nothing was done to count.
  bool skipped_ = false;
  // The user's record was overtaken by another program during the pass: no further
  // change of this user is made either, as each would build on one not made.
  bool overtaken_ = false;
};

Outcome Pass::Run(UserStatistics* stats) {
  PassPreview* const preview = context_.preview;
  // A preview reads through a read-only file, but stops where the run's open for
  // writing would.
  const ErrorCode rights =
      preview != nullptr
          ? CheckOpenRights(settings_.rapath + std::string(kUserFileName), OpenMode::kReadWrite)
          : kOk;
  if (const ErrorCode code =
          rights != kOk ? rights : file_.Open(settings_.rapath, preview != nullptr);
      code != kOk) {
    return ReportOpenError(kUserFileName, settings_.rapath + std::string(kUserFileName), code);
  }
  ConsoleLine(std::string(1, kStatusMark) + " Processing users" + (settings_.report ? ":" : ""));
  if (preview == nullptr) {
    if (const ErrorCode code = context_.log->Write("Processing users"); code != kOk) {
      return IoFailure(code, "writing", context_.log->path());
    }
  }
  ProgressTimer progress;
  for (number_ = 0; !file_.AtEnd(); ++number_) {
    if (progress.Due()) {
      ShowProgress("ZOK: " + std::to_string(tally_.usersRead) + " users read, " +
                   std::to_string(tally_.messagesStored) + " messages");
    }
    const UserRecord* read;
    if (const ErrorCode code = file_.ReadNext(&read); code != kOk) {
      return IoFailure(code, "reading", file_.path());
    }
    if (preview != nullptr) read = preview->AsWritten(number_, read);
    if (read->deleted()) continue;
    ++tally_.usersRead;
    CountUser(*read, settings_.statisticsActive && read->security() < settings_.exclude, stats);
    // Most records are only counted; a copy is made for those the pass may change.
    if (!context_.processNewUsers && !IsProcessingRun(context_.mode)) continue;
    record_ = *read;
    overtaken_ = false;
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
    NotificationKind kind;
  } groups[] = {
      {settings_.callsRules, record_.calls(), settings_.callssubject, settings_.callstext,
       " [Calls => ", NotificationKind::kCalls},
      {settings_.uploadRules, record_.uploadK(), settings_.uplksubject, settings_.uplktext,
       " [UploadsK => ", NotificationKind::kUpload},
      {settings_.messageRules, record_.messages(), settings_.msgssubject, settings_.msgstext,
       " [Messages => ", NotificationKind::kMessages},
  };
  for (const auto& group : groups) {
    Outcome outcome = ThresholdGroup(group.kind, group.rules, group.counter, group.subject,
                                     group.textFile, group.tag);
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
  // A run that stopped before writing zok.dat greeted some users already.
  if (GreetedBefore()) {
    if (context_.preview != nullptr) {
      context_.preview->ShowNotRepeated(record_.name() + " was greeted by an earlier run");
    }
    return Outcome::Continue();
  }
  // The level macros of a greeting show the user's own level, not what the previous
  // user's actions left ("You are on level 100" to a new caller on 10).
  message_.fromLevel = message_.toLevel = record_.security();
  const std::string text = record_.name() + " sent Hello message [New user]";
  Outcome outcome = Notify(NotificationKind::kGreeting, false, settings_.hellosubject,
                           settings_.hellotext, "   " + text, "  " + text);
  if (outcome.ok()) ++tally_.greetings;
  return outcome;
}

bool Pass::GreetedBefore() const {
  if (context_.earlier == nullptr) return false;
  for (const std::string& name : context_.earlier->greeted) {
    if (name == record_.name()) return true;
  }
  return false;
}

bool Pass::TakeEarlierSubscription(const std::string& name) {
  for (auto it = earlierSubscriptions_.begin(); it != earlierSubscriptions_.end(); ++it) {
    if (UpperText(*it) == name) {
      earlierSubscriptions_.erase(it);
      return true;
    }
  }
  return false;
}

Outcome Pass::ThresholdGroup(NotificationKind kind, const std::vector<LevelRule>& rules,
                             std::int64_t counter,
                             const std::string& subject, const std::string& textFile,
                             std::string_view tag) {
  const GroupResult result = ApplyThresholdGroup(rules, record_.security(), counter);
  message_.toLevel = result.level;
  if (result.level == record_.security()) return Outcome::Continue();
  return ChangeLevel(kind, result.level, "upgraded", subject, textFile,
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
    Outcome outcome =
        down ? ChangeLevel(NotificationKind::kRatioDown, rule.toLevel, "downgraded",
                           settings_.rdownsubj, settings_.rdowntext, suffix)
             : ChangeLevel(NotificationKind::kRatioUp, rule.fromLevel, "upgraded",
                           settings_.rupsubj, settings_.ruptext, suffix);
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
    // Applied and announced by a run that stopped before it rewrote the list.
    if (TakeEarlierSubscription(name)) {
      if (context_.preview != nullptr) {
        context_.preview->ShowNotRepeated("the subscription of " + record_.name() +
                                          " was applied by an earlier run");
      }
      continue;
    }
    record_.set_subDate(SubscriptionEndDate(context_.runDate, entry.months));
    Outcome outcome = ChangeLevel(NotificationKind::kSubscription, entry.level, "upgraded",
                                  settings_.subsubject, settings_.subtext, " [Subscription]");
    if (!outcome.ok()) return outcome;
    // A packer moved the user away mid-run: the line stays in the list for the next run,
    // which finds the user where they are now, or the payment would be lost.
    if (skipped_) {
      entry.processed = false;
      continue;
    }
    ++tally_.subscriptions;
  }
  return Outcome::Continue();
}

Outcome Pass::ChangeLevel(NotificationKind kind, std::uint16_t toLevel, std::string_view verb,
                          const std::string& subject, const std::string& textFile,
                          const std::string& suffix) {
  message_.fromLevel = record_.security();
  message_.toLevel = toLevel;
  record_.set_security(toLevel);
  const std::string from = std::to_string(message_.fromLevel);
  const std::string to = std::to_string(toLevel);
  const std::string who = record_.name() + " " + std::string(verb) + " from ";
  Outcome outcome = Notify(kind, true, subject, textFile, "   " + who + from + " to " + to + suffix,
                           "  " + who + "level " + from + " to level " + to + suffix);
  if (outcome.ok() && !skipped_ && toLevel > message_.fromLevel) ++tally_.raised;
  if (outcome.ok() && !skipped_ && toLevel < message_.fromLevel) ++tally_.lowered;
  return outcome;
}

Outcome Pass::Notify(NotificationKind kind, bool changesRecord, const std::string& subject,
                     const std::string& textFile, const std::string& consoleText,
                     const std::string& logText) {
  message_.subject = subject;
  message_.textFile = textFile;
  message_.user = RecipientOf(record_);
  skipped_ = false;
  // A preview keeps the change in memory only (chained rules still see it) and shows
  // the action instead of journaling, writing, posting and logging it.
  if (context_.preview != nullptr) {
    Outcome outcome = context_.preview->Announce(message_, consoleText);
    if (outcome.ok() && SendsMessage(message_)) ++tally_.messagesStored;
    return outcome;
  }
  // Read again just before the write: a node that changed this user's calls since the
  // pass read the record keeps its change; only what this change sets is written.
  UserRecord updated;
  std::vector<RecordField> fields;
  if (changesRecord && overtaken_) {
    skipped_ = true;
    return Outcome::Continue();
  }
  if (changesRecord) {
    std::string overtaken;
    if (Outcome outcome = PrepareWrite(kind, &updated, &fields, &overtaken); !outcome.ok()) {
      return outcome;
    }
    if (!overtaken.empty()) {
      skipped_ = overtaken_ = true;
      Diagnostic(file_.path() + ": record " + std::to_string(number_) + " " + overtaken +
                 "; the change was not made");
      return Outcome::Continue();
    }
  }
  if (!SendsMessage(message_)) {
    if (changesRecord) {
      if (const ErrorCode code = file_.WriteBack(number_, updated); code != kOk) {
        return IoFailure(code, "writing", file_.path());
      }
    }
    return ShowAction(consoleText, logText);
  }
  ComposedMessage composed;
  if (const ErrorCode code =
          ComposeNotification(message_, settings_, context_.templates, context_.serials, &composed);
      code != kOk) {
    return IoFailure(code, "reading", textFile);
  }
  // A message the base would refuse stops the run before its record changes.
  if (const ErrorCode code = MessageFitCode(composed, settings_); code != kOk) {
    return ReportPostFailure(composed, {PostStep::kWrite, code, {}}, settings_, context_.log);
  }
  NotificationJournal* journal = context_.journal;
  std::int64_t stateAt = 0;
  if (journal != nullptr) {
    const JournalEntry entry{.record = number_,
                             .kind = kind,
                             .fromLevel = message_.fromLevel,
                             .toLevel = message_.toLevel,
                             .runDate = context_.today,
                             .name = record_.name(),
                             .areaId = settings_.areaId,
                             .fields = fields,
                             .message = composed,
                             .done = false};
    if (const ErrorCode code = journal->Append(entry, &stateAt); code != kOk) {
      return IoFailure(code, "writing", journal->path());
    }
  }
  if (changesRecord) {
    if (const ErrorCode code = file_.WriteBack(number_, updated); code != kOk) {
      return IoFailure(code, "writing", file_.path());
    }
  }
  const PostResult posted = StoreComposed(composed, settings_.areaId, context_.posting);
  // The record holds the change already: the log says so before the line that stops the
  // run, or the change would show nowhere.
  if (posted.failed != PostStep::kNone && changesRecord) {
    if (Outcome outcome = ShowAction(consoleText, logText); !outcome.ok()) return outcome;
  }
  if (Outcome outcome = ReportPostFailure(composed, posted, settings_, context_.log);
      !outcome.ok()) {
    return outcome;
  }
  ++tally_.messagesStored;
  if (journal != nullptr) {
    if (const ErrorCode code = journal->MarkDone(stateAt); code != kOk) {
      return IoFailure(code, "writing", journal->path());
    }
  }
  return ShowAction(consoleText, logText);
}

Outcome Pass::PrepareWrite(NotificationKind kind, UserRecord* updated,
                           std::vector<RecordField>* fields, std::string* overtaken) {
  bool present = false;
  if (const ErrorCode code = file_.ReadRecord(number_, updated, &present); code != kOk) {
    return IoFailure(code, "reading", file_.path());
  }
  if (!present || updated->deleted() || updated->name() != record_.name()) {
    *overtaken = "no longer holds " + record_.name();
    return Outcome::Continue();
  }
  // The sysop's user editor set this user's level since the pass read it: theirs
  // stands, and the rules see it on the next run.
  if (updated->security() != message_.fromLevel) {
    *overtaken = "holds " + record_.name() + " on level " + std::to_string(updated->security()) +
                 " now, set by another program since it was read on " +
                 std::to_string(message_.fromLevel);
    return Outcome::Continue();
  }
  struct Place {
    std::size_t offset;
    std::size_t size;
  };
  static constexpr Place kLevel[] = {{users_bbs::kSecurity, 2}};
  static constexpr Place kSubscription[] = {{users_bbs::kSecurity, 2},
                                            {users_bbs::kSubDate, users_bbs::kDateSize}};
  const std::span<const Place> places =
      kind == NotificationKind::kSubscription ? std::span<const Place>(kSubscription) : kLevel;
  for (const Place& place : places) {
    const auto* mine = reinterpret_cast<const char*>(record_.bytes.data() + place.offset);
    auto* theirs = reinterpret_cast<char*>(updated->bytes.data() + place.offset);
    fields->push_back({.offset = static_cast<std::uint16_t>(place.offset),
                       .before = std::string(theirs, place.size),
                       .after = std::string(mine, place.size)});
    std::copy_n(mine, place.size, theirs);
  }
  return Outcome::Continue();
}

Outcome Pass::ShowAction(const std::string& consoleText, const std::string& logText) {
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
