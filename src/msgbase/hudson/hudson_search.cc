#include <algorithm>

#include "msgbase/hudson/hudson_message_base.h"
#include "support/text.h"

namespace zok {

using hudson::GetFieldText;
using hudson::GetWord;
using hudson::kBoardCount;
using hudson::kDeletedMsgNum;
using hudson::kHdrBoard;
using hudson::kHdrMsgNum;
using hudson::kHdrTo;
using hudson::kIdxBoard;
using hudson::kIdxMsgNum;
using hudson::kIndexSize;
using hudson::kIndexWindow;
using hudson::kInfoActive;
using hudson::kInfoBoardActive;
using hudson::kInfoLowMsg;
using hudson::kInfoSize;
using hudson::kLastReadSize;
using hudson::kMsgDeleted;
using hudson::kNameChars;
using hudson::kToIndexSize;
using hudson::kToIndexWindow;
using hudson::PutFieldText;
using hudson::PutWord;

namespace {

constexpr char kDeletedTo[] = "* Deleted *";
constexpr char kReceivedTo[] = "* Received *";

// The bytes of a to-index record holding `text`, the rest zero.
std::array<std::uint8_t, kToIndexSize> ToIndexRecord(std::string_view text) {
  std::array<std::uint8_t, kToIndexSize> record{};
  PutFieldText(record.data(), text, kNameChars);
  return record;
}

}  // namespace

// --- Seeking and searching ------------------------------------------------------

ErrorCode HudsonMessageBase::LoadIndexWindow(std::int64_t first, std::size_t count,
                                             std::uint16_t* got) {
  *got = 0;
  if (!indexFile_.IsOpen()) return kInvalidHandle;
  ShareSeek(&indexFile_, first);
  return ShareRead(&indexFile_, indexWindow_.get(), static_cast<std::uint16_t>(count), got);
}

void HudsonMessageBase::SeekFirst(std::int32_t number) {
  indexCount_ = 0;
  indexBase_ = 0;
  indexPos_ = 0;
  seekNumber_ = number > 0 ? number - 1 : -1;
  SeekNext();
}

void HudsonMessageBase::SeekNext() {
  errorCode_ = kOk;
  seekNotFound_ = true;
  while (true) {
    ++indexPos_;
    if (indexPos_ > indexCount_) {
      const std::int64_t next = indexBase_ + indexCount_;
      std::uint16_t got = 0;
      const ErrorCode code = LoadIndexWindow(next, kIndexWindow, &got);
      // Past the end (or on a failure) the window is empty and stands at the end, so
      // SeekPrevious can walk back from there.
      indexBase_ = next;
      indexCount_ = code == kOk ? got : 0;
      indexPos_ = indexCount_ == 0 ? 0 : 1;
      if (code != kOk) errorCode_ = kHudsonWindowUnreadable;
      if (indexCount_ == 0) return;
    }
    const std::uint8_t* entry = indexWindow_.get() + (indexPos_ - 1) * kIndexSize;
    const std::uint16_t number = GetWord(entry + kIdxMsgNum);
    if (number != kDeletedMsgNum && entry[kIdxBoard] == board_ && number > seekNumber_) {
      currentPos_ = static_cast<std::uint16_t>(indexBase_ + indexPos_ - 1);
      seekNumber_ = number;
      seekNotFound_ = false;
      return;
    }
  }
}

void HudsonMessageBase::SeekPrevious() {
  errorCode_ = kOk;
  seekNotFound_ = true;
  while (true) {
    --indexPos_;
    if (indexPos_ < 1) {
      if (indexBase_ <= 0) {
        indexPos_ = 0;
        return;
      }
      const std::int64_t first = std::max<std::int64_t>(0, indexBase_ - kIndexWindow);
      std::uint16_t got = 0;
      const ErrorCode code =
          LoadIndexWindow(first, static_cast<std::size_t>(indexBase_ - first), &got);
      if (code != kOk || got == 0) {
        if (code != kOk) errorCode_ = kHudsonWindowUnreadable;
        indexCount_ = 0;
        indexPos_ = 0;
        return;
      }
      indexBase_ = first;
      indexCount_ = got;
      indexPos_ = got;
    }
    const std::uint8_t* entry = indexWindow_.get() + (indexPos_ - 1) * kIndexSize;
    const std::uint16_t number = GetWord(entry + kIdxMsgNum);
    if (number != kDeletedMsgNum && entry[kIdxBoard] == board_ && number < seekNumber_) {
      currentPos_ = static_cast<std::uint16_t>(indexBase_ + indexPos_ - 1);
      seekNumber_ = number;
      seekNotFound_ = false;
      return;
    }
  }
}

bool HudsonMessageBase::SeekFound() { return !seekNotFound_; }

void HudsonMessageBase::FindFirstTo(std::string_view name, std::string_view otherName) {
  findName_ = CutText(StripBoth(UpperText(name), ' '), kNameChars);
  findOtherName_ = CutText(StripBoth(UpperText(otherName), ' '), kNameChars);
  findCount_ = 0;
  findBase_ = 0;
  findPos_ = 0;
  FindNextTo();
}

void HudsonMessageBase::FindNextTo() {
  errorCode_ = kOk;
  findFound_ = false;
  while (true) {
    ++findPos_;
    if (findPos_ > findCount_) {
      const std::int64_t next = findBase_ + findCount_;
      std::uint16_t got = 0;
      ErrorCode code = kInvalidHandle;
      if (toIndexFile_.IsOpen()) {
        ShareSeek(&toIndexFile_, next);
        code = ShareRead(&toIndexFile_, toIndexWindow_.get(),
                         static_cast<std::uint16_t>(kToIndexWindow), &got);
      }
      findBase_ = next;
      findCount_ = code == kOk ? got : 0;
      findPos_ = findCount_ == 0 ? 0 : 1;
      if (code != kOk) errorCode_ = kHudsonWindowUnreadable;
      if (findCount_ == 0) return;
    }
    const std::string entry =
        UpperText(GetFieldText(toIndexWindow_.get() + (findPos_ - 1) * kToIndexSize, kNameChars));
    // An empty search name stands for no name, not for a blank recipient.
    if ((!findName_.empty() && entry == findName_) ||
        (!findOtherName_.empty() && entry == findOtherName_)) {
      currentPos_ = static_cast<std::uint16_t>(findBase_ + findPos_ - 1);
      ReadHeader();
      if (errorCode_ != kOk) return;
      if (IsReceived()) continue;
      findFound_ = true;
      return;
    }
  }
}

bool HudsonMessageBase::FindToFound() { return findFound_; }

// --- Changing stored messages ---------------------------------------------------

void HudsonMessageBase::RewriteHeader() {
  errorCode_ = SeekFilesToRecord(currentPos_);
  if (errorCode_ == kOk) errorCode_ = ShareWrite(&headerFile_, header_.data(), 1);
  if (errorCode_ == kOk) {
    if (IsDeleted()) {
      errorCode_ = ShareWrite(&toIndexFile_, ToIndexRecord(kDeletedTo).data(), 1);
    } else if (IsReceived()) {
      errorCode_ = ShareWrite(&toIndexFile_, ToIndexRecord(kReceivedTo).data(), 1);
    } else {
      errorCode_ = ShareWrite(&toIndexFile_, &header_[kHdrTo], 1);
    }
  }
  if (errorCode_ == kOk) {
    std::array<std::uint8_t, kIndexSize> entry{};
    PutWord(&entry[kIdxMsgNum], IsDeleted() ? kDeletedMsgNum : GetWord(&header_[kHdrMsgNum]));
    entry[kIdxBoard] = header_[kHdrBoard];
    errorCode_ = ShareWrite(&indexFile_, entry.data(), 1);
  }
}

void HudsonMessageBase::DeleteMessage() {
  const bool tookLock = !locked_;
  if (tookLock && !LockBase()) {
    errorCode_ = kHudsonLockFailed;
    return;
  }
  const std::array<std::uint8_t, kInfoSize> infoBefore = info_;
  ReadHeader();
  if (errorCode_ == kOk && !IsDeleted()) {
    const std::uint16_t active = GetWord(&info_[kInfoActive]);
    if (active > 0) PutWord(&info_[kInfoActive], static_cast<std::uint16_t>(active - 1));
    const std::uint8_t board = header_[kHdrBoard];
    if (board >= 1 && board <= kBoardCount) {
      std::uint8_t* count = &info_[kInfoBoardActive + 2 * (board - 1)];
      const std::uint16_t boardActive = GetWord(count);
      if (boardActive > 0) PutWord(count, static_cast<std::uint16_t>(boardActive - 1));
    }
  }
  if (errorCode_ == kOk) {
    SetMsgAttr(kMsgDeleted, true);
    RewriteHeader();
  }
  if (errorCode_ != kOk) {
    if (tookLock) {
      AbandonLock(infoBefore);
    } else {
      info_ = infoBefore;
    }
    return;
  }
  if (tookLock && !UnlockBase()) errorCode_ = kHudsonLockFailed;
}

// --- Counters and last-read pointers --------------------------------------------

std::int32_t HudsonMessageBase::CountMessages() {
  std::array<std::uint8_t, kInfoSize> info{};
  if (LoadFile(path_ + "MsgInfo.Bbs", info.data(), kInfoSize) != kOk) return 0;
  return GetWord(&info[kInfoActive]);
}

std::string HudsonMessageBase::LastReadName() const { return path_ + "LastRead.Bbs"; }

std::int32_t HudsonMessageBase::GetLastRead(std::int32_t user) {
  if (user < 0 || !BoardIsValid()) return 0;
  const std::string name = LastReadName();
  const std::int64_t record = static_cast<std::int64_t>(user) * kLastReadSize;
  if (FileSizeByName(name) < record + static_cast<std::int64_t>(kLastReadSize)) return 0;
  std::array<std::uint8_t, 2> word{};
  if (LoadFilePart(name, word.data(), 2, record + 2 * (board_ - 1)) != kOk) return 0;
  return GetWord(word.data());
}

void HudsonMessageBase::SetLastRead(std::int32_t user, std::int32_t number) {
  if (user < 0 || !BoardIsValid()) return;
  const std::string name = LastReadName();
  const std::int64_t record = static_cast<std::int64_t>(user) * kLastReadSize;
  const std::int64_t needed = record + static_cast<std::int64_t>(kLastReadSize);
  if (FileSizeByName(name) < needed && ExtendFile(name, needed) != kOk) return;
  std::array<std::uint8_t, kLastReadSize> bytes{};
  if (LoadFilePart(name, bytes.data(), kLastReadSize, record) != kOk) return;
  PutWord(&bytes[2 * (board_ - 1)], static_cast<std::uint16_t>(number & 0xFFFF));
  (void)SaveFilePart(name, bytes.data(), kLastReadSize, record);
}

std::uint16_t HudsonMessageBase::IndexRecordCount() {
  if (path_.empty()) return 0;
  const std::int32_t size = FileSizeByName(path_ + "MSGIDX.BBS");
  if (size <= 0) return 0;
  return static_cast<std::uint16_t>(std::min<std::int32_t>(size / kIndexSize, 0xFFFF));
}

std::uint16_t HudsonMessageBase::GetTotalActive() { return GetWord(&info_[kInfoActive]); }

std::int32_t HudsonMessageBase::GetLowMsgNumber() { return GetWord(&info_[kInfoLowMsg]); }

void HudsonMessageBase::ReadLastReadRecord(std::int32_t user,
                                           std::array<std::uint8_t, kLastReadSize>* record) {
  record->fill(0);
  if (user < 0) return;
  const std::string name = LastReadName();
  const std::int64_t offset = static_cast<std::int64_t>(user) * kLastReadSize;
  if (FileSizeByName(name) < offset + static_cast<std::int64_t>(kLastReadSize)) return;
  if (LoadFilePart(name, record->data(), kLastReadSize, offset) != kOk) record->fill(0);
}

void HudsonMessageBase::GetHighPerBoard(std::array<std::uint16_t, kBoardCount>* highs) {
  highs->fill(0);
  SharedFile file;
  ShareAssign(&file, path_ + "MsgIdx.Bbs");
  if (ShareReset(&file, kIndexSize, kFileModeReadOnly) != kOk) return;
  std::array<std::uint8_t, kIndexWindow * kIndexSize> window{};
  std::uint16_t got = 0;
  while (ShareRead(&file, window.data(), kIndexWindow, &got) == kOk && got > 0) {
    for (std::size_t i = 0; i < got; ++i) {
      const std::uint8_t* entry = &window[i * kIndexSize];
      const std::uint16_t number = GetWord(entry + kIdxMsgNum);
      const std::uint8_t board = entry[kIdxBoard];
      if (number == kDeletedMsgNum || board < 1 || board > kBoardCount) continue;
      (*highs)[board - 1] = std::max((*highs)[board - 1], number);
    }
  }
  (void)ShareClose(&file);
}

}  // namespace zok
