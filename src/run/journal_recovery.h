// The start of a processing run: delivering what runs that stopped left in zok.jnl.

#ifndef ZOK_RUN_JOURNAL_RECOVERY_H_
#define ZOK_RUN_JOURNAL_RECOVERY_H_

#include <string_view>

#include "config/settings.h"
#include "notify/journal.h"
#include "notify/notification.h"
#include "run/dry_run.h"
#include "support/activity_log.h"
#include "support/outcome.h"

namespace zok {

/// Looks every entry of the journal that is not marked done up in the message base by
/// its recipient and MSGID line. A message not there is posted now, as composed, with a
/// console line and a log line, unless the entry announces a change of a user record
/// that the record does not show (the run stopped before it wrote it: this run makes the
/// change and announces it itself). Then the journal keeps only what this run must not
/// repeat, handed back in *earlier: greetings since `lastRun` and subscriptions.
///
/// A journal cut short loses its torn last entry; one damaged otherwise is reported on
/// the console and in the log and kept aside, and its whole entries are still used.
/// One whose newest run date is before `lastRun` as read from zok.dat (`lastRunRead`) is
/// a copy put back from a backup: it is reported and kept aside, and nothing of it used. A
/// base that cannot take a message stops the run as posting does, and the journal stays
/// as it was for the next run.
///
/// With `dryRun` set, the same decisions are made and shown, and nothing is written:
/// USERS.BBS is read read-only, each area opened only to read (a base the run would
/// create holds nothing), no message posted, no line logged, the journal neither
/// replaced nor kept aside. A delivery shows its message under its line through
/// `dryRun`, which also keeps the record writes the run would make, for its pass;
/// *earlier is handed back as the run would.
Outcome RecoverNotifications(const Settings& settings, std::string_view lastRun, bool lastRunRead,
                             NotificationJournal* journal, PostingArea* posting, ActivityLog* log,
                             DryRun* dryRun, EarlierNotifications* earlier);

}  // namespace zok

#endif  // ZOK_RUN_JOURNAL_RECOVERY_H_
