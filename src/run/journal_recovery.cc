#include "run/journal_recovery.h"

#include <string>

#include "msgbase/area_factory.h"
#include "msgbase/hudson/hudson_message_base.h"
#include "notify/notification.h"
#include "support/console.h"
#include "support/platform.h"
#include "users/user_file.h"
#include "users/user_record.h"

namespace zok {

namespace {

constexpr int kMaxAsideNames = 100;

Outcome LogLine(ActivityLog* log, std::string_view text) {
  if (const ErrorCode code = log->Write(text); code != kOk) {
    return IoFailure(code, "writing", log->path());
  }
  return Outcome::Continue();
}

// Moves a damaged journal to the first free name of zok.jnl.bad, zok.jnl.bad1, ...
// and says so; the run goes on whether the move worked or not.
Outcome SetAside(const std::string& path, std::size_t damageAt, ActivityLog* log) {
  Platform& platform = Platform::Get();
  std::string aside;
  for (int i = 0; i < kMaxAsideNames && aside.empty(); ++i) {
    const std::string name = path + ".bad" + (i == 0 ? std::string() : std::to_string(i));
    if (!platform.Stat(name).exists) aside = name;
  }
  std::string text = "Notification journal " + path + " damaged at byte " +
                     std::to_string(damageAt) + "; ";
  if (!aside.empty() && platform.Rename(path, aside) == kOk) {
    text += "kept as " + aside;
  } else {
    text += "could not be kept aside";
  }
  ConsoleStatus(" " + text);
  return LogLine(log, text);
}

// Whether record `entry.record` of USERS.BBS shows the change the entry announces.
Outcome RecordShowsChange(const Settings& settings, const JournalEntry& entry, bool* shows) {
  *shows = false;
  const std::string path = settings.rapath + std::string(kUserFileName);
  File file;
  if (const ErrorCode code = Platform::Get().OpenFile(path, OpenMode::kReadOnly, &file);
      code != kOk) {
    return ReportOpenError(kUserFileName, path, code);
  }
  UserRecord record;
  std::size_t got = 0;
  const std::int64_t offset = std::int64_t{entry.record} * static_cast<std::int64_t>(users_bbs::kRecordSize);
  ErrorCode code = file.ReadAt(offset, record.bytes.data(), record.bytes.size(), &got);
  code = FirstFailure(code, file.Close());
  if (code != kOk) return IoFailure(code, "reading", path);
  *shows = got == record.bytes.size() && !record.deleted() && record.name() == entry.name &&
           record.security() == entry.toLevel;
  return Outcome::Continue();
}

// Delivers one entry not marked done, unless the base has it already. *stands tells
// whether the notification happened (now or before) rather than being dropped.
Outcome Deliver(const Settings& settings, const JournalEntry& entry, PostingArea* posting,
                ActivityLog* log, bool* stands) {
  *stands = true;
  // The record first: a change the record does not show was never made (the journal is
  // written before the record, the record before the message), and this run makes and
  // announces it itself.
  if (entry.kind != NotificationKind::kGreeting) {
    bool shows = false;
    if (Outcome outcome = RecordShowsChange(settings, entry, &shows); !outcome.ok()) {
      return outcome;
    }
    if (!shows) {
      *stands = false;
      return Outcome::Continue();
    }
  }
  AreaRef area;
  const ErrorCode opened =
      CreateAreaObject(&area, settings.areaId) ? area->Open() : kUnknownAreaType;
  if (opened != kOk) {
    DisposeArea(&area);
    return BaseOpenFailure(settings, opened, log);
  }
  bool found = false;
  const ErrorCode code =
      area->FindMessageWithLine(entry.message.to, MsgIdLine(entry.message), &found);
  if (!CloseArea(&area)) return FatalError("Error closing message base", log);
  // Not knowing whether the message is there, posting it could send it twice.
  if (code != kOk) return BaseOpenFailure(settings, code, log);
  if (found) return Outcome::Continue();
  const PostResult result = StoreComposed(entry.message, settings.areaId, posting);
  std::string text = "Delivered to " + entry.name + " a message of an earlier run [" +
                     std::string(KindWord(entry.kind)) + "]";
  if (result.failed == PostStep::kWrite && result.code == kHudsonTextTooLong) {
    // The message as composed will never fit: kept, it would stop every run to come.
    text = "Dropped a message of an earlier run to " + entry.name + " [" +
           std::string(KindWord(entry.kind)) + "]: too long for the message base";
  } else if (Outcome outcome = ReportPostFailure(entry.message, result, settings, log);
             !outcome.ok()) {
    return outcome;
  }
  ConsoleStatus(" " + text);
  return LogLine(log, text);
}

}  // namespace

Outcome RecoverNotifications(const Settings& settings, std::string_view lastRun,
                             NotificationJournal* journal, PostingArea* posting, ActivityLog* log,
                             EarlierNotifications* earlier) {
  *earlier = EarlierNotifications{};
  std::string bytes;
  if (const ErrorCode code = ReadJournalBytes(journal->path(), &bytes); code != kOk) {
    return IoFailure(code, "reading", journal->path());
  }
  if (bytes.empty()) {
    const ErrorCode code = journal->Discard();
    return code == kOk ? Outcome::Continue() : IoFailure(code, "removing", journal->path());
  }
  const JournalContents contents = ParseJournal(bytes);
  if (contents.damage == JournalDamage::kTornTail) {
    Diagnostic(journal->path() + ": an entry cut short at byte " +
               std::to_string(contents.damageAt) + " was dropped");
  } else if (contents.damage == JournalDamage::kDamaged) {
    if (Outcome outcome = SetAside(journal->path(), contents.damageAt, log); !outcome.ok()) {
      return outcome;
    }
  }

  std::vector<JournalEntry> kept;
  for (const JournalEntry& entry : contents.entries) {
    bool stands = true;
    if (!entry.done) {
      if (Outcome outcome = Deliver(settings, entry, posting, log, &stands); !outcome.ok())
        return outcome;
    }
    if (!stands) continue;
    if (entry.kind == NotificationKind::kGreeting && entry.runDate >= lastRun) {
      earlier->greeted.push_back({entry.record, entry.name});
      kept.push_back(entry);
    } else if (entry.kind == NotificationKind::kSubscription) {
      earlier->subscribed.push_back(entry.name);
      kept.push_back(entry);
    }
  }
  if (const ErrorCode code = journal->Replace(kept); code != kOk) {
    return IoFailure(code, "writing", journal->path());
  }
  return Outcome::Continue();
}

}  // namespace zok
