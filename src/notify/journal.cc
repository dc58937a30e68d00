#include "notify/journal.h"

#include <utility>

#include "support/shared_file.h"

namespace zok {

ErrorCode NotificationJournal::OpenForAppend() {
  if (file_.IsOpen()) return kOk;
  Platform& platform = Platform::Get();
  const bool exists = platform.Stat(path_).exists;
  ErrorCode code =
      platform.OpenFile(path_, exists ? OpenMode::kReadWrite : OpenMode::kCreateExclusive, &file_);
  created_ = !exists;
  if (code == kOk) code = file_.Size(&end_);
  if (code != kOk) (void)file_.Close();
  return code;
}

ErrorCode NotificationJournal::Append(const JournalEntry& entry, std::int64_t* stateAt) {
  if (const ErrorCode code = OpenForAppend(); code != kOk) return code;
  const std::string encoded = EncodeJournalEntry(entry);
  // A done mark due on the last entry (its state byte ends the file) goes in the same
  // write, one byte ahead of the new entry.
  const std::int64_t due = std::exchange(markDueAt_, -1);
  const bool marking = due >= 0 && due == end_ - 1;
  const std::string bytes = marking ? kStateDone + encoded : encoded;
  const std::int64_t at = marking ? end_ - 1 : end_;
  if (const ErrorCode code = file_.WriteAt(at, bytes.data(), bytes.size()); code != kOk) {
    // A part that did reach the file is a torn tail the next reader drops; cutting it
    // now keeps the entries that follow readable.
    (void)file_.Truncate(end_);
    return code;
  }
  *stateAt = end_ + static_cast<std::int64_t>(StateByteOffset(encoded));
  end_ += static_cast<std::int64_t>(encoded.size());
  if (const ErrorCode code = file_.Sync(); code != kOk) return code;
  // A new file's name is durable only with its directory: without it a power cut can
  // lose the whole journal while the change it announces reached the disk.
  if (std::exchange(created_, false)) return Platform::Get().SyncDirectoryOf(path_);
  return kOk;
}

ErrorCode NotificationJournal::SettleMarks() {
  if (!file_.IsOpen()) return kOk;
  const std::int64_t due = std::exchange(markDueAt_, -1);
  if (due >= 0) {
    if (const ErrorCode code = file_.WriteAt(due, &kStateDone, 1); code != kOk) return code;
  }
  return file_.Sync();
}

ErrorCode NotificationJournal::MarkMemoryWritten() {
  // The entries recovery kept are in the file even when this run added none.
  if (!file_.IsOpen() && !Platform::Get().Stat(path_).exists) return kOk;
  if (const ErrorCode code = OpenForAppend(); code != kOk) return code;
  const ErrorCode code = file_.WriteAt(end_, kMemoryWrittenMark.data(), kMemoryWrittenMark.size());
  if (code != kOk) return code;
  end_ += static_cast<std::int64_t>(kMemoryWrittenMark.size());
  return file_.Sync();
}

ErrorCode NotificationJournal::MarkDone(std::int64_t stateAt) {
  if (stateAt == end_ - 1) {
    markDueAt_ = stateAt;
    return kOk;
  }
  return file_.WriteAt(stateAt, &kStateDone, 1);
}

ErrorCode NotificationJournal::Replace(const std::vector<JournalEntry>& entries) {
  if (entries.empty()) return Discard();
  ErrorCode code = file_.Close();
  std::string bytes;
  for (JournalEntry entry : entries) {
    entry.done = true;
    bytes += EncodeJournalEntry(entry);
  }
  return FirstFailure(code, ReplaceFile(path_, bytes));
}

ErrorCode NotificationJournal::Discard() {
  const ErrorCode closed = file_.Close();
  markDueAt_ = -1;
  created_ = false;
  Platform& platform = Platform::Get();
  ErrorCode removed = platform.Remove(path_);
  if (removed == kOk) removed = platform.SyncDirectoryOf(path_);
  if (removed == kFileNotFound) removed = kOk;
  return FirstFailure(closed, removed);
}

ErrorCode ReadJournalBytes(std::string_view path, std::string* bytes) {
  bytes->clear();
  if (!Platform::Get().Stat(path).exists) return kOk;
  return ReadWholeFile(path, bytes);
}

}  // namespace zok
