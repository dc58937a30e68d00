#include "msgbase/hudson/hudson_message_base.h"

#include <algorithm>
#include <new>

#include "msgbase/hudson/hudson_internal.h"
#include "support/text.h"

namespace zok {

using hudson::FirstFailure;
using hudson::kHeaderSize;
using hudson::kIndexSize;
using hudson::kIndexWindow;
using hudson::kInfoLowMsg;
using hudson::kInfoSize;
using hudson::kLockLength;
using hudson::kLockOffset;
using hudson::kTextBlockSize;
using hudson::kTextBufferBlocks;
using hudson::kToIndexSize;
using hudson::kToIndexWindow;
using hudson::PutWord;

namespace {

// Linux paths are longer than DOS ones: the directory keeps up to 124 characters.
constexpr std::size_t kMaxPathChars = 124;
constexpr std::size_t kBoardDigits = 3;

}  // namespace

std::unique_ptr<HudsonMessageBase> HudsonMessageBase::New() {
  std::unique_ptr<HudsonMessageBase> base(new (std::nothrow) HudsonMessageBase());
  if (base == nullptr || !base->TakeBuffers()) return nullptr;
  return base;
}

std::unique_ptr<MessageBase> MakeHudsonMessageBase() { return HudsonMessageBase::New(); }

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
      return "the base files are inconsistent (sizes do not match)";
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
  textBuffer_.reset(new (std::nothrow) std::uint8_t[kTextBufferBlocks * kTextBlockSize]());
  indexWindow_.reset(new (std::nothrow) std::uint8_t[kIndexWindow * kIndexSize]());
  toIndexWindow_.reset(new (std::nothrow) std::uint8_t[kToIndexWindow * kToIndexSize]());
  return textBuffer_ != nullptr && indexWindow_ != nullptr && toIndexWindow_ != nullptr;
}

HudsonMessageBase::~HudsonMessageBase() {
  for (SharedFile* file : {&indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_, &infoFile_}) {
    (void)ShareClose(file);
  }
}

void HudsonMessageBase::SetPath(std::string_view location) {
  board_ = static_cast<std::uint16_t>(TextToLong(location.substr(0, kBoardDigits)));
  path_ = CutText(location.substr(std::min(location.size(), kBoardDigits)), kMaxPathChars);
  AddBackslash(&path_);
  ShareAssign(&indexFile_, path_ + "MSGIDX.BBS");
  ShareAssign(&toIndexFile_, path_ + "MSGTOIDX.BBS");
  ShareAssign(&headerFile_, path_ + "MSGHDR.BBS");
  ShareAssign(&msgTextFile_, path_ + "MSGTXT.BBS");
  ShareAssign(&infoFile_, path_ + "MSGINFO.BBS");
}

ErrorCode HudsonMessageBase::Open() {
  // A board without a count in the info record must not reach the files at all, not
  // even to create a missing base.
  if (!BoardIsValid()) return kHudsonBadBoard;
  ErrorCode error = kOk;
  HudsonFiles status = CheckFiles();
  if (status == HudsonFiles::kMissing) {
    error = Create(100, 100);
    if (error == kOk) status = HudsonFiles::kComplete;
  }
  if (status == HudsonFiles::kDamaged) status = CheckFilesUnderLock();
  if (status == HudsonFiles::kDamaged) error = kHudsonInconsistent;
  if (status == HudsonFiles::kComplete) {
    const struct {
      SharedFile* file;
      std::size_t recordSize;
    } files[] = {{&indexFile_, kIndexSize},
                 {&toIndexFile_, kToIndexSize},
                 {&msgTextFile_, kTextBlockSize},
                 {&headerFile_, kHeaderSize},
                 {&infoFile_, kInfoSize}};
    for (const auto& entry : files) {
      ErrorCode code =
          ShareReset(entry.file, static_cast<std::uint16_t>(entry.recordSize), kFileModeShared);
      if (code != kOk) error = code;
    }
  }
  if (error == kOk) {
    std::uint16_t got = 0;
    ShareSeek(&infoFile_, 0);
    if (ShareRead(&infoFile_, info_.data(), 1, &got) != kOk || got != 1) {
      error = kHudsonInfoUnreadable;
    }
  }
  opened_ = error == kOk;
  if (!opened_) {
    // Whatever did open goes back now; the factory destroys the object next.
    for (SharedFile* file : {&indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_, &infoFile_}) {
      (void)ShareClose(file);
    }
  }
  return error;
}

ErrorCode HudsonMessageBase::Inspect() {
  if (!BoardIsValid()) return kHudsonBadBoard;
  switch (CheckFiles()) {
    case HudsonFiles::kMissing:
      return kNoSuchFile;
    case HudsonFiles::kDamaged:
      return kHudsonInconsistent;
    case HudsonFiles::kComplete:
      break;
  }
  for (SharedFile* file : {&indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_}) {
    SharedFile probe;
    ShareAssign(&probe, file->name);
    const ErrorCode code = ShareReset(&probe, 1, kFileModeReadOnly);
    if (code != kOk) return code;
    (void)ShareClose(&probe);
  }
  std::array<std::uint8_t, kInfoSize> info{};
  if (LoadFile(infoFile_.name, info.data(), kInfoSize) != kOk) return kHudsonInfoUnreadable;
  return kOk;
}

ErrorCode HudsonMessageBase::Close() {
  if (!opened_) return kOk;
  ErrorCode error = kOk;
  for (SharedFile* file : {&indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_, &infoFile_}) {
    error = FirstFailure(error, ShareClose(file));
  }
  opened_ = false;
  locked_ = false;  // closing the info file let go of its lock
  return error;
}

ErrorCode HudsonMessageBase::Create(std::uint16_t, std::uint16_t) {
  ErrorCode error = kOk;
  const struct {
    SharedFile* file;
    std::size_t recordSize;
  } files[] = {{&indexFile_, kIndexSize},
               {&toIndexFile_, kToIndexSize},
               {&headerFile_, kHeaderSize},
               {&msgTextFile_, kTextBlockSize},
               {&infoFile_, kInfoSize}};
  for (const auto& entry : files) {
    error =
        FirstFailure(error, ShareRewrite(entry.file, static_cast<std::uint16_t>(entry.recordSize)));
  }
  info_.fill(0);
  PutWord(&info_[kInfoLowMsg], 1);
  if (infoFile_.IsOpen()) error = FirstFailure(error, ShareWrite(&infoFile_, info_.data(), 1));
  for (SharedFile* file : {&infoFile_, &indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_}) {
    error = FirstFailure(error, ShareClose(file));
  }
  return error;
}

bool HudsonMessageBase::LockBase() {
  if (locked_) return true;
  if (LockRangeRetry(infoFile_, kLockOffset, kLockLength) != kOk) return false;
  // Other nodes wrote since we last looked: take their counters.
  std::array<std::uint8_t, kInfoSize> fresh{};
  std::uint16_t got = 0;
  ShareSeek(&infoFile_, 0);
  if (ShareRead(&infoFile_, fresh.data(), 1, &got) != kOk || got != 1) {
    (void)UnlockRange(infoFile_, kLockOffset, kLockLength);
    return false;
  }
  info_ = fresh;
  locked_ = true;
  return true;
}

bool HudsonMessageBase::UnlockBase() {
  if (!locked_) return true;
  const ErrorCode written = WriteInfo(info_);
  const ErrorCode unlocked = UnlockRange(infoFile_, kLockOffset, kLockLength);
  locked_ = false;
  return written == kOk && unlocked == kOk;
}

ErrorCode HudsonMessageBase::WriteInfo(const std::array<std::uint8_t, kInfoSize>& info) {
  ShareSeek(&infoFile_, 0);
  return ShareWrite(&infoFile_, info.data(), 1);
}

void HudsonMessageBase::AbandonLock(const std::array<std::uint8_t, kInfoSize>& infoBefore) {
  info_ = infoBefore;
  (void)UnlockRange(infoFile_, kLockOffset, kLockLength);
  locked_ = false;
}

ErrorCode HudsonMessageBase::SeekFilesToEnd() {
  ErrorCode error = kOk;
  for (SharedFile* file : {&indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_}) {
    error = FirstFailure(error, ShareSeekEnd(file));
  }
  return error;
}

ErrorCode HudsonMessageBase::SeekFilesToRecord(std::uint16_t record) {
  for (SharedFile* file : {&indexFile_, &toIndexFile_, &headerFile_}) {
    if (!file->IsOpen()) return kInvalidHandle;
    ShareSeek(file, record);
  }
  return kOk;
}

HudsonFiles HudsonMessageBase::CheckFiles() {
  HudsonFiles status =
      FileExists(path_ + "MSGINFO.BBS") ? HudsonFiles::kComplete : HudsonFiles::kMissing;
  for (const char* name : {"MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS"}) {
    const bool exists = FileExists(path_ + name);
    if ((status == HudsonFiles::kComplete && !exists) ||
        (status == HudsonFiles::kMissing && exists)) {
      status = HudsonFiles::kDamaged;
    }
  }
  if (status == HudsonFiles::kComplete &&
      FileSizeByName(path_ + "MSGINFO.BBS") != static_cast<std::int32_t>(kInfoSize)) {
    status = HudsonFiles::kDamaged;
  }
  if (status == HudsonFiles::kComplete) {
    const std::int32_t headers = FileSizeByName(path_ + "MSGHDR.BBS") / kHeaderSize;
    if (FileSizeByName(path_ + "MSGIDX.BBS") / static_cast<std::int32_t>(kIndexSize) != headers ||
        FileSizeByName(path_ + "MSGTOIDX.BBS") / static_cast<std::int32_t>(kToIndexSize) !=
            headers) {
      status = HudsonFiles::kDamaged;
    }
  }
  return status;
}

HudsonFiles HudsonMessageBase::CheckFilesUnderLock() {
  if (ShareReset(&infoFile_, kInfoSize, kFileModeShared) != kOk) return HudsonFiles::kDamaged;
  HudsonFiles status = HudsonFiles::kDamaged;
  if (LockRangeRetry(infoFile_, kLockOffset, kLockLength) == kOk) {
    status = CheckFiles();
    (void)UnlockRange(infoFile_, kLockOffset, kLockLength);
  }
  (void)ShareClose(&infoFile_);
  return status;
}

}  // namespace zok
