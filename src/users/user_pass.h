// The user pass: one walk over USERS.BBS that counts the statistics, greets new users
// and, in a processing run, applies the level rules and the subscriptions.

#ifndef ZOK_USERS_USER_PASS_H_
#define ZOK_USERS_USER_PASS_H_

#include <string>

#include "config/settings.h"
#include "notify/journal.h"
#include "notify/message_context.h"
#include "notify/msgid_serial.h"
#include "notify/notification.h"
#include "support/activity_log.h"
#include "support/date_time.h"
#include "support/outcome.h"
#include "users/subscription_list.h"
#include "users/user_record.h"
#include "users/user_statistics.h"

namespace zok {

/// Takes the place of every write of the pass in a run that only shows what it would
/// do: the record stays in memory (so the next rule sees the changed level, as in a
/// real run), and each action's message, console line and log line come here instead.
class PassPreview {
 public:
  virtual ~PassPreview() = default;
  /// One action: the message as it would be sent and the action's console line. May
  /// stop the run where sending the message would.
  virtual Outcome Announce(const MessageContext& message, const std::string& consoleText) = 0;
  /// A greeting or a subscription the pass does not repeat: a stopped run made it.
  virtual void ShowNotRepeated(const std::string& text) = 0;
  /// Record `number` of USERS.BBS as the run would read it: `read` itself, or the record
  /// as the run writes it before the pass (setting right what a stopped run left), which
  /// a preview only keeps.
  virtual const UserRecord* AsWritten(std::uint32_t number, const UserRecord* read) = 0;
};

/// What a pass did, for the summary line at the end of the run; a dry run counts what
/// it would do. A pass that stopped has counted what it did before the stop.
struct PassTally {
  std::int64_t usersRead = 0;  // records that are not deleted
  std::int64_t raised = 0;     // level changes up, subscriptions among them
  std::int64_t lowered = 0;
  std::int64_t greetings = 0;
  std::int64_t subscriptions = 0;
  std::int64_t messagesStored = 0;
};

/// What the run hands the pass; all of it lives for the whole run.
struct PassContext {
  const Settings* settings = nullptr;
  RunMode mode = RunMode::kAllProcessing;
  bool processNewUsers = false;
  std::string lastRun;  // YY-MM-DD
  std::string today;    // YY-MM-DD
  DateTimeParts runDate;
  SubscriptionList* subscriptions = nullptr;
  MsgIdSerials* serials = nullptr;
  ActivityLog* log = nullptr;
  // Set: the pass writes nothing (no record, message or log line) and opens USERS.BBS
  // read-only; every action goes here.
  PassPreview* preview = nullptr;
  // Where messages are posted; the run closes it after the pass.
  PostingArea* posting = nullptr;
  // The templates as the run read them at its start; null reads each from its file.
  const TemplateTexts* templates = nullptr;
  // Each notification is journaled before its change is made; null journals nothing.
  NotificationJournal* journal = nullptr;
  // Greetings and subscriptions of stopped runs, not to be repeated; null: none.
  const EarlierNotifications* earlier = nullptr;
  // Counts what the pass does; null: nothing is counted.
  PassTally* tally = nullptr;
};

/// The user's name and the figures the message macros show.
Recipient RecipientOf(const UserRecord& record);

/// Walks the user file once. Every notification is composed and journaled first; then a
/// change is written back to the record, the message posted, shown on the console (with
/// `report`), and logged. Stops the run on a
/// user file that cannot be opened (exit 1, nothing logged), on a failed notification
/// (exit 1), and on any other I/O failure (its DOS error number).
Outcome RunUserPass(const PassContext& context, UserStatistics* stats);

}  // namespace zok

#endif  // ZOK_USERS_USER_PASS_H_
