// zok.jnl as one processing run writes it: entries appended and committed one by one,
// each marked done in place once its message is stored.

#ifndef ZOK_NOTIFY_JOURNAL_H_
#define ZOK_NOTIFY_JOURNAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "notify/journal_format.h"
#include "support/error_code.h"
#include "support/platform.h"

namespace zok {

class NotificationJournal {
 public:
  explicit NotificationJournal(std::string path = std::string(kJournalFileName))
      : path_(std::move(path)) {}
  NotificationJournal(const NotificationJournal&) = delete;
  NotificationJournal& operator=(const NotificationJournal&) = delete;

  const std::string& path() const { return path_; }

  /// Appends `entry` as pending and commits it (one fdatasync): only then may the change
  /// it announces be made. *stateAt is where its state byte lies, for MarkDone.
  [[nodiscard]] ErrorCode Append(const JournalEntry& entry, std::int64_t* stateAt);
  /// Marks the entry whose state byte lies at `stateAt` done. Not committed: should the
  /// mark be lost, the next run finds the message in the base anyway. The mark of the
  /// last entry waits for the next Append, which writes it with the new entry in one
  /// call, or for SettleMarks.
  [[nodiscard]] ErrorCode MarkDone(std::int64_t stateAt);
  /// Writes the done mark still due and commits the file: called once the pass has
  /// stored its last message, before the run's end writes, so that no message of a
  /// run that got that far is ever looked for again (the user may have deleted it).
  [[nodiscard]] ErrorCode SettleMarks();
  /// Appends the mark that the run's memory (zok.dat, the subscription list) is written
  /// and commits it: from here on the journal holds nothing the next run may apply.
  [[nodiscard]] ErrorCode MarkMemoryWritten();
  /// Replaces the file by `entries`, all marked done, committed; removes it when there
  /// are none.
  [[nodiscard]] ErrorCode Replace(const std::vector<JournalEntry>& entries);
  /// Closes and removes the file, and commits its directory; a file that is not there
  /// is no failure.
  [[nodiscard]] ErrorCode Discard();

 private:
  [[nodiscard]] ErrorCode OpenForAppend();

  std::string path_;
  File file_;
  std::int64_t end_ = 0;
  std::int64_t markDueAt_ = -1;  // the last entry's state byte, when it is due a done mark
  bool created_ = false;         // made by this object: its name is not committed yet
};

/// What the journal shows of runs that stopped before their end: the greetings they
/// sent and the subscriptions they applied, which this run must not do again.
struct EarlierNotifications {
  std::vector<std::string> greeted;     // user names: a record number moves with a pack
  std::vector<std::string> subscribed;  // user names, once per subscription applied
  std::int64_t delivered = 0;           // messages posted now that a stopped run did not
};

/// The bytes of the journal at `path`; a missing file reads as none.
[[nodiscard]] ErrorCode ReadJournalBytes(std::string_view path, std::string* bytes);

}  // namespace zok

#endif  // ZOK_NOTIFY_JOURNAL_H_
