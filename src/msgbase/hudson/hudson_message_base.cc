#include "msgbase/hudson/hudson_message_base.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "support/platform.h"
#include "support/text.h"

namespace zok {

namespace {

// Create takes limits for the base; the Hudson base has none to keep.
constexpr std::uint16_t kCreateMaxMessages = 100;
constexpr std::uint16_t kCreateMaxDays = 100;

// One look at each of the five files answers both whether it is there and how long it is.
struct BaseLooks {
  FileInfo info, header, text, index, toIndex;
};

BaseLooks LookAtFiles(const std::string& path) {
  Platform& platform = Platform::Get();
  return {platform.Stat(path + hudson::kInfoFileName), platform.Stat(path + hudson::kHeaderFileName),
          platform.Stat(path + hudson::kTextFileName), platform.Stat(path + hudson::kIndexFileName),
          platform.Stat(path + hudson::kToIndexFileName)};
}

// Sizes as FileSizeByName gives them: -1 for nothing, and never beyond 32 bits.
std::int64_t SizeOf(const FileInfo& file) {
  return file.exists ? std::min<std::int64_t>(file.size, std::numeric_limits<std::int32_t>::max())
                     : -1;
}

// All five files or none: anything between is a damaged base, as is an info file of
// the wrong size.
HudsonFiles PresenceOf(const BaseLooks& looks) {
  HudsonFiles status = looks.info.isRegular ? HudsonFiles::kComplete : HudsonFiles::kMissing;
  for (const FileInfo* file : {&looks.header, &looks.text, &looks.index, &looks.toIndex}) {
    if ((status == HudsonFiles::kComplete && !file->isRegular) ||
        (status == HudsonFiles::kMissing && file->isRegular)) {
      status = HudsonFiles::kDamaged;
    }
  }
  if (status == HudsonFiles::kComplete &&
      SizeOf(looks.info) != static_cast<std::int64_t>(hudson::kInfoSize)) {
    status = HudsonFiles::kDamaged;
  }
  return status;
}

// The info record of a new base: lowest number 1, everything else 0.
std::array<std::uint8_t, hudson::kInfoSize> FreshInfo() {
  std::array<std::uint8_t, hudson::kInfoSize> info{};
  PutLe16(&info[hudson::kInfoLowMsg], 1);
  return info;
}

// Some of the five files, but no record in any of them and nothing in MSGINFO.BBS but
// (part of) a new base's info record, or zeros: a creation that was cut short (killed,
// or the power went before the directory held every name). No message was ever written
// to it, so creating it again loses nothing.
bool CreationCutShort(const std::string& path, const BaseLooks& looks) {
  for (const FileInfo* file : {&looks.header, &looks.text, &looks.index, &looks.toIndex}) {
    if (file->exists && (!file->isRegular || file->size != 0)) return false;
  }
  if (!looks.info.exists) return true;
  if (!looks.info.isRegular || looks.info.size > static_cast<std::int64_t>(hudson::kInfoSize)) {
    return false;
  }
  std::array<std::uint8_t, hudson::kInfoSize> bytes{};
  const auto size = static_cast<std::uint16_t>(looks.info.size);
  if (size > 0 && LoadFilePart(path + hudson::kInfoFileName, bytes.data(), size, 0) != kOk) {
    return false;
  }
  const std::array<std::uint8_t, hudson::kInfoSize> fresh = FreshInfo();
  const std::array<std::uint8_t, hudson::kInfoSize> zeros{};
  return std::equal(bytes.begin(), bytes.begin() + size, fresh.begin()) ||
         std::equal(bytes.begin(), bytes.begin() + size, zeros.begin());
}

}  // namespace

std::unique_ptr<HudsonMessageBase> HudsonMessageBase::New() {
  std::unique_ptr<HudsonMessageBase> base(new (std::nothrow) HudsonMessageBase());
  if (base == nullptr || !base->TakeBuffers()) return nullptr;
  return base;
}

std::string_view HudsonErrorText(ErrorCode code, bool writing) {
  if (code == kHudsonLockFailed) {
    return writing ? "the base lock could not be taken or given back" : std::string_view();
  }
  switch (code) {
    case kHudsonInfoUnreadable:
      return "MSGINFO.BBS could not be read";
    case kHudsonTextFileFull:
      return "MSGTXT.BBS is full";
    case kHudsonInconsistent:
      return "the base files are incomplete or inconsistent";
    case kHudsonBadBoard:
      return "the board is not 1 to 200";
    case kHudsonTextTooLong:
      return "text longer than the base can hold";
    case kHudsonBaseFull:
      return "the base is full; it needs packing";
    default:
      return {};
  }
}

bool HudsonMessageBase::TakeBuffers() {
  textBuffer_.reset(new (std::nothrow)
                        std::uint8_t[hudson::kTextBufferBlocks * hudson::kTextBlockSize]());
  indexWindow_.reset(new (std::nothrow) std::uint8_t[hudson::kIndexWindow * hudson::kIndexSize]());
  toIndexWindow_.reset(new (std::nothrow)
                           std::uint8_t[hudson::kToIndexWindow * hudson::kToIndexSize]());
  return textBuffer_ != nullptr && indexWindow_ != nullptr && toIndexWindow_ != nullptr;
}

HudsonMessageBase::~HudsonMessageBase() { (void)CloseFiles(); }

ErrorCode HudsonMessageBase::CloseFiles() {
  ErrorCode error = kOk;
  for (SharedFile* file : {&indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_, &infoFile_}) {
    error = FirstFailure(error, ShareClose(file));
  }
  return error;
}

void HudsonMessageBase::SetPath(std::string_view location) {
  board_ = static_cast<std::uint16_t>(TextToLong(location.substr(0, hudson::kBoardDigits)));
  path_ =
      CutText(location.substr(std::min(location.size(), hudson::kBoardDigits)), hudson::kMaxPath);
  AddBackslash(&path_);
  ShareAssign(&indexFile_, path_ + hudson::kIndexFileName);
  ShareAssign(&toIndexFile_, path_ + hudson::kToIndexFileName);
  ShareAssign(&headerFile_, path_ + hudson::kHeaderFileName);
  ShareAssign(&msgTextFile_, path_ + hudson::kTextFileName);
  ShareAssign(&infoFile_, path_ + hudson::kInfoFileName);
}

ErrorCode HudsonMessageBase::Open() {
  // A board without a count in the info record must not reach the files at all, not
  // even to create a missing base.
  if (!BoardIsValid()) return kHudsonBadBoard;
  asLeft_.Forget();
  ErrorCode error = kOk;
  HudsonFiles status = CheckFiles();
  if (status == HudsonFiles::kDamaged && CreationCutShort(path_, LookAtFiles(path_))) {
    NoteRepair("a base whose creation was cut short created again");
    status = HudsonFiles::kMissing;
  }
  if (status == HudsonFiles::kMissing) {
    error = Create(kCreateMaxMessages, kCreateMaxDays);
    if (error == kOk) status = HudsonFiles::kComplete;
  }
  // Files that are all there but disagree in length may hold an append that never
  // finished: they are opened, and looked at under the lock below.
  const bool sizesDisagree = status == HudsonFiles::kDamaged && CheckPresence() == HudsonFiles::kComplete;
  if (status == HudsonFiles::kDamaged && !sizesDisagree) error = kHudsonInconsistent;
  if (status == HudsonFiles::kComplete || sizesDisagree) error = OpenFiles(kFileModeShared);
  if (error == kOk && (sizesDisagree || ShowsUnfinishedAppend(AskRecordBytes()))) {
    error = RepairUnderLock();
  }
  opened_ = error == kOk;
  if (!opened_) {
    // Whatever did open goes back now; the factory destroys the object next.
    (void)CloseFiles();
  }
  return error;
}

ErrorCode HudsonMessageBase::OpenFiles(FileOpenMode mode) {
  const struct {
    SharedFile* file;
    std::size_t recordSize;
  } files[] = {{&indexFile_, hudson::kIndexSize},
               {&toIndexFile_, hudson::kToIndexSize},
               {&msgTextFile_, hudson::kTextBlockSize},
               {&headerFile_, hudson::kHeaderSize},
               {&infoFile_, hudson::kInfoSize}};
  ErrorCode error = kOk;
  for (const auto& entry : files) {
    const ErrorCode code =
        ShareReset(entry.file, static_cast<std::uint16_t>(entry.recordSize), mode);
    if (code != kOk) error = code;
  }
  if (error == kOk) {
    std::uint16_t got = 0;
    ShareSeek(&infoFile_, 0);
    if (ShareRead(&infoFile_, info_.data(), 1, &got) != kOk || got != 1) {
      error = kHudsonInfoUnreadable;
    }
  }
  if (error != kOk) (void)CloseFiles();
  return error;
}

ErrorCode HudsonMessageBase::OpenToRead() {
  if (const ErrorCode code = Inspect(); code != kOk) return code;
  asLeft_.Forget();
  const ErrorCode error = OpenFiles(kFileModeReadOnly);
  opened_ = error == kOk;
  return error;
}

ErrorCode HudsonMessageBase::Inspect() {
  if (!BoardIsValid()) return kHudsonBadBoard;
  // As Open: a base whose creation was cut short is created again, and one whose files
  // are all there but disagree in length is set right under the lock, if it can be
  // (what only a look under the lock tells).
  HudsonFiles status = CheckFiles();
  if (status == HudsonFiles::kDamaged && CreationCutShort(path_, LookAtFiles(path_))) {
    status = HudsonFiles::kMissing;
  }
  if (status == HudsonFiles::kMissing) {
    // Only a directory that takes new files lets Open create the base.
    const ErrorCode code = CheckOpenRights(infoFile_.name, OpenMode::kCreate);
    return code == kOk ? kNoSuchFile : code;
  }
  if (status == HudsonFiles::kDamaged && CheckPresence() != HudsonFiles::kComplete) {
    return kHudsonInconsistent;
  }
  for (SharedFile* file : {&indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_}) {
    if (const ErrorCode code = ProbeFile(file->name); code != kOk) return code;
  }
  std::array<std::uint8_t, hudson::kInfoSize> info{};
  if (LoadFile(infoFile_.name, info.data(), hudson::kInfoSize) != kOk) {
    return kHudsonInfoUnreadable;
  }
  // Open opens every file for writing.
  for (SharedFile* file : {&indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_, &infoFile_}) {
    if (const ErrorCode code = CheckOpenRights(file->name, OpenMode::kReadWrite); code != kOk) {
      return code;
    }
  }
  return kOk;
}

ErrorCode HudsonMessageBase::Close() {
  if (!opened_) return kOk;
  asLeft_.Forget();
  const ErrorCode error = CloseFiles();
  opened_ = false;
  locked_ = false;  // closing the info file let go of its lock
  return error;
}

ErrorCode HudsonMessageBase::Create(std::uint16_t, std::uint16_t) {
  ErrorCode error = kOk;
  const struct {
    SharedFile* file;
    std::size_t recordSize;
  } files[] = {{&indexFile_, hudson::kIndexSize},
               {&toIndexFile_, hudson::kToIndexSize},
               {&headerFile_, hudson::kHeaderSize},
               {&msgTextFile_, hudson::kTextBlockSize},
               {&infoFile_, hudson::kInfoSize}};
  std::vector<SharedFile*> created;
  for (const auto& entry : files) {
    const bool existed = FileExists(entry.file->name);
    const ErrorCode code =
        ShareRewrite(entry.file, static_cast<std::uint16_t>(entry.recordSize));
    if (code == kOk && !existed) created.push_back(entry.file);
    error = FirstFailure(error, code);
  }
  info_ = FreshInfo();
  if (infoFile_.IsOpen()) error = FirstFailure(error, ShareWrite(&infoFile_, info_.data(), 1));
  // The info record and the five names are committed before anything is written into
  // the base: a power cut must leave either no base, or a base whose creation the next
  // Open recognises and makes again, never messages in files the directory lost.
  if (error == kOk) error = FlushFile(infoFile_);
  for (SharedFile* file : {&infoFile_, &indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_}) {
    error = FirstFailure(error, ShareClose(file));
  }
  if (error == kOk) error = Platform::Get().SyncDirectoryOf(infoFile_.name);
  if (error != kOk) RemoveCreated(created);
  return error;
}

void HudsonMessageBase::RemoveCreated(const std::vector<SharedFile*>& created) {
  // Half a base (an empty MSGINFO.BBS beside four empty files) is refused as damaged by
  // every later run; no base at all is created again.
  for (const SharedFile* file : created) (void)Platform::Get().Remove(file->name);
}

bool HudsonMessageBase::LockBase() {
  if (locked_) return true;
  if (LockRangeRetry(infoFile_, hudson::kLockOffset, hudson::kLockLength) != kOk) return false;
  // Other nodes wrote since we last looked: take their counters.
  std::array<std::uint8_t, hudson::kInfoSize> fresh{};
  std::uint16_t got = 0;
  ShareSeek(&infoFile_, 0);
  if (ShareRead(&infoFile_, fresh.data(), 1, &got) != kOk || got != 1) {
    (void)UnlockRange(infoFile_, hudson::kLockOffset, hudson::kLockLength);
    return false;
  }
  info_ = fresh;
  locked_ = true;
  return true;
}

bool HudsonMessageBase::UnlockBase() {
  if (!locked_) return true;
  const ErrorCode written = WriteInfo(info_);
  const ErrorCode unlocked = UnlockRange(infoFile_, hudson::kLockOffset, hudson::kLockLength);
  locked_ = false;
  return written == kOk && unlocked == kOk;
}

ErrorCode HudsonMessageBase::WriteInfo(const std::array<std::uint8_t, hudson::kInfoSize>& info) {
  ShareSeek(&infoFile_, 0);
  return ShareWrite(&infoFile_, info.data(), 1);
}

void HudsonMessageBase::AbandonLock(const std::array<std::uint8_t, hudson::kInfoSize>& infoBefore) {
  info_ = infoBefore;
  (void)UnlockRange(infoFile_, hudson::kLockOffset, hudson::kLockLength);
  locked_ = false;
}

ErrorCode HudsonMessageBase::SeekFilesToRecord(std::uint16_t record) {
  for (SharedFile* file : {&indexFile_, &toIndexFile_, &headerFile_}) {
    if (!file->IsOpen()) return kInvalidHandle;
    ShareSeek(file, record);
  }
  return kOk;
}

HudsonFiles HudsonMessageBase::CheckFiles() {
  const BaseLooks looks = LookAtFiles(path_);
  textRecordsSeen_ = looks.text.isRegular
                         ? looks.text.size / static_cast<std::int64_t>(hudson::kTextBlockSize)
                         : 0;
  HudsonFiles status = PresenceOf(looks);
  if (status == HudsonFiles::kComplete) {
    const std::int64_t headers =
        SizeOf(looks.header) / static_cast<std::int64_t>(hudson::kHeaderSize);
    if (SizeOf(looks.index) / static_cast<std::int64_t>(hudson::kIndexSize) != headers ||
        SizeOf(looks.toIndex) / static_cast<std::int64_t>(hudson::kToIndexSize) != headers) {
      status = HudsonFiles::kDamaged;
    }
  }
  return status;
}

bool HudsonMessageBase::Exists() { return CheckPresence() != HudsonFiles::kMissing; }

HudsonFiles HudsonMessageBase::CheckPresence() { return PresenceOf(LookAtFiles(path_)); }

}  // namespace zok
