#include "run/journal_recovery.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "msgbase/area_factory.h"
#include "msgbase/hudson/hudson_message_base.h"
#include "notify/message_fit.h"
#include "notify/notification.h"
#include "support/console.h"
#include "support/platform.h"
#include "support/shared_file.h"
#include "users/user_file.h"
#include "users/user_record.h"

namespace zok {

namespace {

constexpr int kMaxAsideNames = 100;

// What the recovery works with. A dry run goes the same way and makes the same
// decisions, but writes, renames and posts nothing: it shows what the run would do.
struct Recovery {
  const Settings& settings;
  PostingArea* posting;
  ActivityLog* log;
  DryRun* dryRun;

  bool writing() const { return dryRun == nullptr; }
};

// A line of the recovery, on the console and, in a run that writes, in the log.
Outcome Report(const Recovery& recovery, const std::string& text) {
  ConsoleStatus(" " + text);
  if (!recovery.writing()) return Outcome::Continue();
  if (const ErrorCode code = recovery.log->Write(text); code != kOk) {
    return IoFailure(code, "writing", recovery.log->path());
  }
  return Outcome::Continue();
}

// Moves a damaged journal to the first free name of zok.jnl.bad, zok.jnl.bad1, ...
// and says so; the run goes on whether the move worked or not.
Outcome SetAside(const Recovery& recovery, const std::string& path, std::string_view why) {
  Platform& platform = Platform::Get();
  std::string aside;
  for (int i = 0; i < kMaxAsideNames && aside.empty(); ++i) {
    const std::string name = path + ".bad" + (i == 0 ? std::string() : std::to_string(i));
    if (!platform.Stat(name).exists) aside = name;
  }
  std::string text = "Notification journal " + path + " " + std::string(why) + "; ";
  if (!recovery.writing()) {
    text += aside.empty() ? "a run could not keep it aside" : "a run keeps it as " + aside;
  } else if (!aside.empty() && platform.Rename(path, aside) == kOk) {
    text += "kept as " + aside;
  } else {
    text += "could not be kept aside";
  }
  return Report(recovery, text);
}

// Reports an entry that is dropped undelivered.
Outcome ReportDropped(const Recovery& recovery, const JournalEntry& entry, std::string_view why) {
  return Report(recovery, "Dropped a message of an earlier run to " + entry.name + " [" +
                              std::string(KindWord(entry.kind)) + "]: " + std::string(why));
}

// Finds the user of `entry` by name, at the record the entry names first and then
// anywhere in the file: a pack or a sort moves records, and a record number alone
// would hand the change to whoever holds that place now. *number is -1 when no record
// that is not deleted holds the name.
ErrorCode FindUser(File* file, const JournalEntry& entry, std::int64_t* number,
                   UserRecord* record) {
  constexpr std::size_t kSize = users_bbs::kRecordSize;
  const auto holds = [&](const UserRecord& r) { return !r.deleted() && r.name() == entry.name; };
  std::size_t got = 0;
  ErrorCode code = file->ReadAt(std::int64_t{entry.record} * static_cast<std::int64_t>(kSize),
                                record->bytes.data(), kSize, &got);
  if (code != kOk) return code;
  if (got == kSize && holds(*record)) {
    *number = entry.record;
    return kOk;
  }
  constexpr std::size_t kChunk = 128;
  std::vector<UserRecord> chunk(kChunk);
  for (std::int64_t first = 0;; first += static_cast<std::int64_t>(kChunk)) {
    code =
        file->ReadAt(first * static_cast<std::int64_t>(kSize), chunk.data(), kChunk * kSize, &got);
    if (code != kOk) return code;
    for (std::size_t i = 0; i < got / kSize; ++i) {
      if (holds(chunk[i])) {
        *record = chunk[i];
        *number = first + static_cast<std::int64_t>(i);
        return kOk;
      }
    }
    if (got < kChunk * kSize) break;
  }
  *number = -1;
  return kOk;
}

bool Shows(const UserRecord& record, const JournalEntry& entry, bool after) {
  for (const RecordField& field : entry.fields) {
    const std::string& value = after ? field.after : field.before;
    if (field.offset + value.size() > record.bytes.size() ||
        !std::equal(value.begin(), value.end(), record.bytes.begin() + field.offset,
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
      return false;
    }
  }
  return true;
}

// Proves the change of a pending entry by every field it sets. A record that shows the
// values after it has it; one that shows the values before it lost the write (a stop
// before it, or a power cut before the file was committed) and gets it now, committed,
// as the stopped run would have made it. Anything else is another program's edit,
// which is never overwritten: *stands false, and the entry is reported and dropped, as
// for a user no record holds any more (renamed or deleted). For an entry marked done
// (`delivered`: its message is stored) only the lost write is made again; anything else
// is what happened since, and no news. A dry run reads the file read-only, and keeps
// the write for its pass instead of making it.
Outcome ProveChange(const Recovery& recovery, const JournalEntry& entry, bool delivered,
                    bool* stands) {
  *stands = false;
  const std::string path = recovery.settings.rapath + std::string(kUserFileName);
  File file;
  // A dry run stops where the open for writing would, but reads through a read-only file.
  ErrorCode code = recovery.writing() ? kOk : CheckOpenRights(path, OpenMode::kReadWrite);
  if (code == kOk) {
    code = Platform::Get().OpenFile(
        path, recovery.writing() ? OpenMode::kReadWrite : OpenMode::kReadOnly, &file);
  }
  if (code != kOk) return ReportOpenError(kUserFileName, path, code);
  std::int64_t number = -1;
  UserRecord record;
  code = FindUser(&file, entry, &number, &record);
  if (code != kOk) return IoFailure(code, "reading", path);
  // What an entry before this one would have written.
  if (!recovery.writing() && number >= 0) {
    if (const UserRecord* kept = recovery.dryRun->KeptRecord(number); kept != nullptr) {
      record = *kept;
    }
  }
  if (number < 0 || (delivered && !Shows(record, entry, false))) {
    (void)file.Close();
    if (delivered) return Outcome::Continue();
    return ReportDropped(recovery, entry, "no user of that name in " + std::string(kUserFileName));
  }
  if (!Shows(record, entry, true)) {
    if (!Shows(record, entry, false)) {
      (void)file.Close();
      return ReportDropped(recovery, entry, "the user's record was changed since");
    }
    for (const RecordField& field : entry.fields) {
      std::copy(field.after.begin(), field.after.end(), record.bytes.begin() + field.offset);
    }
    if (recovery.writing()) {
      code = file.WriteAt(number * static_cast<std::int64_t>(users_bbs::kRecordSize),
                          record.bytes.data(), record.bytes.size());
    } else {
      recovery.dryRun->KeepRecord(number, record);
    }
  }
  // Committed before the journal lets go of the entry, also when the stopped run wrote
  // the record: a write that was never committed is not safe yet.
  if (code == kOk && recovery.writing()) code = file.Sync();
  code = FirstFailure(code, file.Close());
  if (code != kOk) return IoFailure(code, "writing", path);
  *stands = true;
  return Outcome::Continue();
}

// Opens the area `areaId` and looks the message of `entry` up in it. A dry run opens
// it only to read, and finds nothing in a base that the run would create.
Outcome LookUp(const Recovery& recovery, const JournalEntry& entry, const std::string& areaId,
               bool* found) {
  *found = false;
  AreaRef area;
  ErrorCode opened = kUnknownAreaType;
  if (CreateAreaObject(&area, areaId)) {
    opened = recovery.writing() ? area->Open() : area->OpenToRead();
  }
  if (opened == kNoSuchFile && !recovery.writing()) {
    DisposeArea(&area);
    return Outcome::Continue();
  }
  if (opened != kOk) {
    DisposeArea(&area);
    return BaseOpenFailure(recovery.settings, opened, recovery.log);
  }
  const ErrorCode code =
      area->FindMessageWithLine(entry.message.to, MsgIdLine(entry.message), found);
  if (!CloseArea(&area)) return FatalError("Error closing message base", recovery.log);
  // Not knowing whether the message is there, posting it could send it twice.
  if (code != kOk) return BaseOpenFailure(recovery.settings, code, recovery.log);
  return Outcome::Continue();
}

// Delivers one entry not marked done, unless the area it was posted to has it already.
// *stands tells whether the notification happened (now or before) rather than being
// dropped; *posted whether its message went into the base now (in a dry run: would).
Outcome Deliver(const Recovery& recovery, const JournalEntry& entry, bool* stands, bool* posted) {
  *stands = true;
  *posted = false;
  const Settings& settings = recovery.settings;
  if (!entry.fields.empty()) {
    if (Outcome outcome = ProveChange(recovery, entry, false, stands); !outcome.ok() || !*stands) {
      return outcome;
    }
  }
  // The area of its run: a board changed since must get no copy.
  const std::string& areaId = entry.areaId.empty() ? settings.areaId : entry.areaId;
  // A base of an earlier configuration removed since (a JAM path, a directory moved)
  // takes nothing: waiting for it would stop every run to come, and making it anew
  // would post where nobody reads. The change the message announced stands.
  if (areaId != settings.areaId && !AreaExists(areaId)) {
    return ReportDropped(recovery, entry, "the message base it was posted to is no longer there");
  }
  bool found = false;
  if (Outcome outcome = LookUp(recovery, entry, areaId, &found); !outcome.ok() || found) {
    return outcome;
  }
  PostResult result;
  if (recovery.writing()) {
    PostingArea elsewhere;
    PostingArea* target = areaId == settings.areaId ? recovery.posting : &elsewhere;
    result = StoreComposed(entry.message, areaId, target);
    if (Outcome outcome = ClosePostingArea(&elsewhere, recovery.log); !outcome.ok()) {
      return outcome;
    }
  } else if (const ErrorCode code = MessageFitCodeInArea(entry.message, areaId); code != kOk) {
    result = {PostStep::kWrite, code, {}};
  }
  if (result.failed == PostStep::kWrite && result.code == kHudsonTextTooLong) {
    // The message as composed will never fit: kept, it would stop every run to come.
    return ReportDropped(recovery, entry, "too long for the message base");
  }
  if (Outcome outcome = ReportPostFailure(entry.message, result, settings, recovery.log);
      !outcome.ok()) {
    return outcome;
  }
  *posted = true;
  Outcome outcome =
      Report(recovery, "Delivered to " + entry.name + " a message of an earlier run [" +
                           std::string(KindWord(entry.kind)) + "]");
  if (outcome.ok() && !recovery.writing()) recovery.dryRun->ShowDelivery(entry.message);
  return outcome;
}

}  // namespace

Outcome RecoverNotifications(const Settings& settings, std::string_view lastRun, bool lastRunRead,
                             NotificationJournal* journal, PostingArea* posting, ActivityLog* log,
                             DryRun* dryRun, EarlierNotifications* earlier) {
  const Recovery recovery{settings, posting, log, dryRun};
  *earlier = EarlierNotifications{};
  std::string bytes;
  if (const ErrorCode code = ReadJournalBytes(journal->path(), &bytes); code != kOk) {
    return IoFailure(code, "reading", journal->path());
  }
  if (bytes.empty()) {
    if (!recovery.writing()) return Outcome::Continue();
    const ErrorCode code = journal->Discard();
    return code == kOk ? Outcome::Continue() : IoFailure(code, "removing", journal->path());
  }
  const JournalContents contents = ParseJournal(bytes);
  if (contents.damage == JournalDamage::kTornTail) {
    Diagnostic(journal->path() + ": an entry cut short at byte " +
               std::to_string(contents.damageAt) +
               (recovery.writing() ? " was dropped" : " is dropped by a run"));
  } else if (contents.damage == JournalDamage::kDamaged) {
    if (Outcome outcome = SetAside(recovery, journal->path(),
                                   "damaged at byte " + std::to_string(contents.damageAt));
        !outcome.ok()) {
      return outcome;
    }
  }
  // A copy put back since (a backup restored): applied, it would take list lines for
  // subscriptions long applied and make record writes long overtaken.
  const std::string newest = NewestRunDate(contents);
  if (lastRunRead && !newest.empty() && newest < lastRun) {
    return SetAside(recovery, journal->path(),
                    "is from a run on " + newest + ", before the last run on " +
                        std::string(lastRun) + "; nothing of it is applied");
  }

  // The configured area was set right before; a message of a run before a board change
  // is looked for in its own area, which a writer that died half-way may have left
  // behind as well.
  std::set<std::string> repaired = {settings.areaId};
  for (const JournalEntry& entry : contents.entries) {
    if (entry.done || entry.areaId.empty() || !repaired.insert(entry.areaId).second) continue;
    if (!recovery.writing()) {
      recovery.dryRun->ShowRepair(entry.areaId);
    } else if (Outcome outcome = RepairMessageBase(entry.areaId, log); !outcome.ok()) {
      return outcome;
    }
  }

  std::vector<JournalEntry> kept;
  for (const JournalEntry& entry : contents.entries) {
    bool stands = true;
    if (!entry.done) {
      bool posted = false;
      if (Outcome outcome = Deliver(recovery, entry, &stands, &posted); !outcome.ok()) {
        return outcome;
      }
      if (posted) ++earlier->delivered;
    } else if (!entry.fields.empty() && !contents.memoryWritten) {
      // Its message is stored, but a power cut may have taken the record write, which
      // was committed only at the end of the pass.
      bool made = false;
      if (Outcome outcome = ProveChange(recovery, entry, true, &made); !outcome.ok()) {
        return outcome;
      }
    }
    // A run that wrote zok.dat and the list has nothing left to hold back.
    if (!stands || contents.memoryWritten) continue;
    if (entry.kind == NotificationKind::kGreeting && entry.runDate >= lastRun) {
      earlier->greeted.push_back(entry.name);
      kept.push_back(entry);
    } else if (entry.kind == NotificationKind::kSubscription) {
      earlier->subscribed.push_back(entry.name);
      kept.push_back(entry);
    }
  }
  if (!recovery.writing()) return Outcome::Continue();
  if (const ErrorCode code = journal->Replace(kept); code != kOk) {
    return IoFailure(code, "writing", journal->path());
  }
  return Outcome::Continue();
}

}  // namespace zok
