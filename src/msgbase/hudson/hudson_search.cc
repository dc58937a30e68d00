/*
 * Walks a Hudson message base's index files through fixed-size windows of records to find messages
 * by number within the open board or by recipient name. It also rewrites a message's header,
 * to-index and index records together, marks messages deleted while keeping the active counters in
 * step, and reads and writes per-user last-read words. SeekFirst, SeekNext and SeekPrevious share
 * one index window and its position. FindFirstTo and FindNextTo share another window over the
 * to-index. Every hit sets currentPos_, the record that ReadHeader and RewriteHeader work on.
 * SeekFirst must come before SeekNext or SeekPrevious, and FindFirstTo before FindNextTo.
 */
#include <algorithm>
#include <limits>

#include "msgbase/hudson/hudson_message_base.h"
#include "support/text.h"

namespace zok {

namespace {

// RewriteHeader writes these markers into the to-index in place of a deleted or received message's
// recipient.
constexpr char kDeletedTo[] = "* Deleted *";
constexpr char kReceivedTo[] = "* Received *";

// The bytes of a to-index record holding `text`, the rest zero.
std::array<std::uint8_t, hudson::kToIndexSize> ToIndexRecord(std::string_view text) {
  // Value-initialised, so every byte the text does not fill stays zero.
  std::array<std::uint8_t, hudson::kToIndexSize> record{};
  hudson::PutFieldText(record.data(), text, hudson::kNameChars);
  return record;
}

// The size of one user's record of LASTREAD.BBS, for offsets in the file.
constexpr auto kLastReadBytes = static_cast<std::int64_t>(hudson::kLastReadSize);

// Where user `user` (from 0, never negative) begins in LASTREAD.BBS.
std::int64_t LastReadOffset(std::int32_t user) { return user * kLastReadBytes; }

}  // namespace

// --- Seeking and searching ------------------------------------------------------

ErrorCode HudsonMessageBase::LoadIndexWindow(std::int64_t first, std::size_t count,
                                             std::uint16_t* got) {
  *got = 0;
  // With no open index, the window is reported empty and `got` stays 0.
  if (!indexFile_.IsOpen()) return kInvalidHandle;
  ShareSeek(&indexFile_, first);
  // The record count is narrowed to 16 bits for ShareRead.
  return ShareRead(&indexFile_, indexWindow_.get(), static_cast<std::uint16_t>(count), got);
}

void HudsonMessageBase::SeekFirst(std::int32_t number) {
  // An empty window at record 0 makes SeekNext's first step load records from the start of the
  // index.
  indexCount_ = 0;
  indexBase_ = 0;
  indexPos_ = 0;
  // One below the wanted number, because SeekNext accepts only numbers strictly greater.
  // SeekFirst(5) stores 4 and stops at the first entry numbered 5 or more. Zero or a negative
  // number stores -1, so any live message matches.
  seekNumber_ = number > 0 ? number - 1 : -1;
  SeekNext();
}

void HudsonMessageBase::SeekNext() {
  lastError_ = kOk;
  seekNotFound_ = true;
  while (true) {
    ++indexPos_;
    if (indexPos_ > indexCount_) {
      // The next window starts right after the current one. With base 0 and 100 records loaded,
      // the next read starts at record 100.
      const std::int64_t next = indexBase_ + indexCount_;
      std::uint16_t got = 0;
      const ErrorCode code = LoadIndexWindow(next, hudson::kIndexWindow, &got);
      // Past the end (or on a failure) the window is empty and stands at the end, so
      // SeekPrevious can walk back from there.
      indexBase_ = next;
      indexCount_ = code == kOk ? got : 0;
      indexPos_ = indexCount_ == 0 ? 0 : 1;
      if (code != kOk) lastError_ = kHudsonWindowUnreadable;
      // End of the index: seekNotFound_ stays true.
      if (indexCount_ == 0) return;
    }
    const std::uint8_t* entry =
        indexWindow_.get() + static_cast<std::size_t>(indexPos_ - 1) * hudson::kIndexSize;
    const std::uint16_t number = GetLe16(entry + hudson::kIdxMsgNum);
    // Entries carrying the deleted number and entries of other boards are passed over.
    if (number != hudson::kDeletedMsgNum && entry[hudson::kIdxBoard] == board_ &&
        number > seekNumber_) {
      // currentPos_ is the absolute record number, window base plus position.
      currentPos_ = static_cast<std::uint16_t>(indexBase_ + indexPos_ - 1);
      // Raising seekNumber_ makes the next SeekNext move past this message.
      seekNumber_ = number;
      seekNotFound_ = false;
      return;
    }
  }
}

void HudsonMessageBase::SeekPrevious() {
  lastError_ = kOk;
  seekNotFound_ = true;
  while (true) {
    --indexPos_;
    if (indexPos_ < 1) {
      // No records lie before this window, so the walk stops at the front.
      if (indexBase_ <= 0) {
        indexPos_ = 0;
        return;
      }
      // The window read is the one ending just before indexBase_. With base 150 and a window of
      // 100, records 50 to 149 are read. With base 30, records 0 to 29 are read.
      const std::int64_t first =
          std::max<std::int64_t>(0, indexBase_ - static_cast<std::int64_t>(hudson::kIndexWindow));
      std::uint16_t got = 0;
      const ErrorCode code =
          LoadIndexWindow(first, static_cast<std::size_t>(indexBase_ - first), &got);
      if (code != kOk || got == 0) {
        if (code != kOk) lastError_ = kHudsonWindowUnreadable;
        indexCount_ = 0;
        indexPos_ = 0;
        return;
      }
      indexBase_ = first;
      indexCount_ = got;
      // The position starts on the window's last record, which is checked without a further
      // decrement.
      indexPos_ = got;
    }
    const std::uint8_t* entry =
        indexWindow_.get() + static_cast<std::size_t>(indexPos_ - 1) * hudson::kIndexSize;
    const std::uint16_t number = GetLe16(entry + hudson::kIdxMsgNum);
    if (number != hudson::kDeletedMsgNum && entry[hudson::kIdxBoard] == board_ &&
        number < seekNumber_) {
      currentPos_ = static_cast<std::uint16_t>(indexBase_ + indexPos_ - 1);
      seekNumber_ = number;
      seekNotFound_ = false;
      return;
    }
  }
}

bool HudsonMessageBase::SeekFound() { return !seekNotFound_; }

void HudsonMessageBase::FindFirstTo(std::string_view name, std::string_view otherName) {
  // Names are uppercased, trimmed of outer spaces and cut to the field length. Entries are
  // uppercased too, so matching ignores case.
  findName_ = CutText(StripBoth(UpperText(name), ' '), hudson::kNameChars);
  findOtherName_ = CutText(StripBoth(UpperText(otherName), ' '), hudson::kNameChars);
  findCount_ = 0;
  findBase_ = 0;
  findPos_ = 0;
  FindNextTo();
}

void HudsonMessageBase::FindNextTo() {
  lastError_ = kOk;
  findFound_ = false;
  while (true) {
    ++findPos_;
    if (findPos_ > findCount_) {
      const std::int64_t next = findBase_ + findCount_;
      std::uint16_t got = 0;
      ErrorCode code = kInvalidHandle;
      // Without an open to-index, `code` stays kInvalidHandle and the search ends unfound with
      // lastError_ set.
      if (toIndexFile_.IsOpen()) {
        ShareSeek(&toIndexFile_, next);
        code = ShareRead(&toIndexFile_, toIndexWindow_.get(),
                         static_cast<std::uint16_t>(hudson::kToIndexWindow), &got);
      }
      findBase_ = next;
      findCount_ = code == kOk ? got : 0;
      findPos_ = findCount_ == 0 ? 0 : 1;
      if (code != kOk) lastError_ = kHudsonWindowUnreadable;
      if (findCount_ == 0) return;
    }
    const std::string entry = UpperText(hudson::GetFieldText(
        toIndexWindow_.get() + static_cast<std::size_t>(findPos_ - 1) * hudson::kToIndexSize,
        hudson::kNameChars));
    // An empty search name stands for no name, not for a blank recipient.
    if ((!findName_.empty() && entry == findName_) ||
        (!findOtherName_.empty() && entry == findOtherName_)) {
      // The current record is pointed at this entry before its header is read.
      currentPos_ = static_cast<std::uint16_t>(findBase_ + findPos_ - 1);
      ReadHeader();
      // A failed header read ends the search with findFound_ false.
      if (lastError_ != kOk) return;
      // A received message is skipped, and the search goes on to the next entry.
      if (IsReceived()) continue;
      findFound_ = true;
      return;
    }
  }
}

bool HudsonMessageBase::FindToFound() { return findFound_; }

ErrorCode HudsonMessageBase::FindMessageWithLine(std::string_view to, std::string_view line,
                                                 bool* found) {
  *found = false;
  if (!toIndexFile_.IsOpen()) return kInvalidHandle;
  // Unlike FindFirstTo, the name is cut before uppercasing and is not trimmed.
  const std::string wanted = UpperText(CutText(to, hudson::kNameChars));
  const std::string received = UpperText(kReceivedTo);
  const std::string deleted = UpperText(kDeletedTo);
  // Scans the whole to-index from record 0. It reuses toIndexWindow_ and currentPos_, the same
  // window and record that FindNextTo works on.
  for (std::int64_t first = 0;;) {
    std::uint16_t got = 0;
    ShareSeek(&toIndexFile_, first);
    const ErrorCode code = ShareRead(&toIndexFile_, toIndexWindow_.get(),
                                     static_cast<std::uint16_t>(hudson::kToIndexWindow), &got);
    if (code != kOk) return code;
    // A read of zero records means the end of the to-index: no match, yet kOk.
    if (got == 0) return kOk;
    for (std::uint16_t i = 0; i < got; ++i) {
      const std::string entry = UpperText(hudson::GetFieldText(
          toIndexWindow_.get() + i * hudson::kToIndexSize, hudson::kNameChars));
      // Received and deleted entries no longer hold the recipient, so their headers are read as
      // well. The header's To and board decide at the check below.
      if (entry != wanted && entry != received && entry != deleted) continue;
      currentPos_ = static_cast<std::uint16_t>(first + i);
      ReadHeader();
      if (lastError_ != kOk) return lastError_;
      if (header_[hudson::kHdrBoard] != board_ || UpperText(GetTo()) != wanted) continue;
      const bool has = LoadedTextHasLine(line);
      if (lastError_ != kOk) return lastError_;
      if (has) {
        *found = true;
        return kOk;
      }
    }
    first += got;
  }
}

// --- Changing stored messages ---------------------------------------------------

void HudsonMessageBase::RewriteHeader() {
  // Header, to-index and index are written in that order at currentPos_. The first failure stops
  // the rest.
  lastError_ = SeekFilesToRecord(currentPos_);
  if (lastError_ == kOk) lastError_ = ShareWrite(&headerFile_, header_.data(), 1);
  if (lastError_ == kOk) {
    if (IsDeleted()) {
      // Deleted takes precedence over received.
      lastError_ = ShareWrite(&toIndexFile_, ToIndexRecord(kDeletedTo).data(), 1);
    } else if (IsReceived()) {
      lastError_ = ShareWrite(&toIndexFile_, ToIndexRecord(kReceivedTo).data(), 1);
    } else {
      lastError_ = ShareWrite(&toIndexFile_, &header_[hudson::kHdrTo], 1);
    }
  }
  if (lastError_ == kOk) {
    std::array<std::uint8_t, hudson::kIndexSize> entry{};
    // A deleted message gets the deleted number in the index, so the seeks and GetHighPerBoard
    // skip it.
    PutLe16(&entry[hudson::kIdxMsgNum],
            IsDeleted() ? hudson::kDeletedMsgNum : GetLe16(&header_[hudson::kHdrMsgNum]));
    entry[hudson::kIdxBoard] = header_[hudson::kHdrBoard];
    lastError_ = ShareWrite(&indexFile_, entry.data(), 1);
  }
}

void HudsonMessageBase::DeleteMessage() {
  // The lock is taken only if none is held, and only a lock taken here is released here.
  const bool tookLock = !locked_;
  if (tookLock && !LockBase()) {
    lastError_ = kHudsonLockFailed;
    return;
  }
  // This copy of the counters is restored if anything below fails.
  const std::array<std::uint8_t, hudson::kInfoSize> infoBefore = info_;
  ReadHeader();
  // The counters drop only for a message not yet deleted, so deleting it again leaves them
  // unchanged.
  if (lastError_ == kOk && !IsDeleted()) {
    const std::uint16_t active = GetLe16(&info_[hudson::kInfoActive]);
    // Counters never go below zero.
    if (active > 0) PutLe16(&info_[hudson::kInfoActive], static_cast<std::uint16_t>(active - 1));
    const std::uint8_t board = header_[hudson::kHdrBoard];
    // A board outside 1 to kBoardCount has no per-board counter to lower.
    if (board >= 1 && board <= hudson::kBoardCount) {
      std::uint8_t* count = &info_[hudson::kInfoBoardActive + hudson::BoardWord(board)];
      const std::uint16_t boardActive = GetLe16(count);
      if (boardActive > 0) PutLe16(count, static_cast<std::uint16_t>(boardActive - 1));
    }
  }
  if (lastError_ == kOk) {
    SetMsgAttr(hudson::kMsgAttrDeleted, true);
    RewriteHeader();
  }
  if (lastError_ != kOk) {
    if (tookLock) {
      AbandonLock(infoBefore);
    } else {
      info_ = infoBefore;
    }
    return;
  }
  // A failed unlock is reported even though the records were written.
  if (tookLock && !UnlockBase()) lastError_ = kHudsonLockFailed;
}

// --- Counters and last-read pointers --------------------------------------------

std::int32_t HudsonMessageBase::CountMessages() {
  std::array<std::uint8_t, hudson::kInfoSize> info{};
  // Reads MSGINFO from disk rather than info_. A missing or unreadable file counts as 0.
  if (LoadFile(path_ + hudson::kInfoFileName, info.data(), hudson::kInfoSize) != kOk) return 0;
  return GetLe16(&info[hudson::kInfoActive]);
}

std::string HudsonMessageBase::LastReadName() const { return path_ + hudson::kLastReadFileName; }

std::int32_t HudsonMessageBase::GetLastRead(std::int32_t user) {
  if (user < 0 || !BoardIsValid()) return 0;
  const std::string name = LastReadName();
  // The offset is computed in 64 bits, e.g. user 3 starts at 3 * kLastReadSize bytes.
  const std::int64_t record = LastReadOffset(user);
  // A file too short to hold this user's whole record reads as 0.
  if (FileSizeByName(name) < record + kLastReadBytes) return 0;
  std::array<std::uint8_t, 2> word{};
  // BoardWord gives the byte offset of the board's word within the user's record.
  const auto at = record + static_cast<std::int64_t>(hudson::BoardWord(board_));
  if (LoadFilePart(name, word.data(), word.size(), at) != kOk) {
    return 0;
  }
  return GetLe16(word.data());
}

void HudsonMessageBase::SetLastRead(std::int32_t user, std::int32_t number) {
  if (user < 0 || !BoardIsValid()) return;
  const std::string name = LastReadName();
  const std::int64_t record = LastReadOffset(user);
  const std::int64_t needed = record + kLastReadBytes;
  // The file is grown first so the user's record exists to be read back.
  if (FileSizeByName(name) < needed && ExtendFile(name, needed) != kOk) return;
  std::array<std::uint8_t, hudson::kLastReadSize> bytes{};
  // The whole record is read, one word patched and the record written back, so other boards' words
  // stay as they were.
  if (LoadFilePart(name, bytes.data(), hudson::kLastReadSize, record) != kOk) return;
  // The number keeps only its low 16 bits: 70000 is stored as 4464.
  PutLe16(&bytes[hudson::BoardWord(board_)], static_cast<std::uint16_t>(number));
  (void)SaveFilePart(name, bytes.data(), hudson::kLastReadSize, record);
}

std::uint16_t HudsonMessageBase::IndexRecordCount() {
  if (path_.empty()) return 0;
  // Whole records only, clamped to 65535.
  const std::int32_t size = FileSizeByName(path_ + hudson::kIndexFileName);
  if (size <= 0) return 0;
  return static_cast<std::uint16_t>(
      std::min<std::int32_t>(size / static_cast<std::int32_t>(hudson::kIndexSize),
                             std::numeric_limits<std::uint16_t>::max()));
}

// GetTotalActive and GetLowMsgNumber read the counters held in memory, which can differ from what
// CountMessages reads from disk.
std::uint16_t HudsonMessageBase::GetTotalActive() { return GetLe16(&info_[hudson::kInfoActive]); }

std::int32_t HudsonMessageBase::GetLowMsgNumber() { return GetLe16(&info_[hudson::kInfoLowMsg]); }

void HudsonMessageBase::ReadLastReadRecord(
    std::int32_t user, std::array<std::uint8_t, hudson::kLastReadSize>* record) {
  // Zeroed first, so every early return yields an all-zero record. Unlike GetLastRead, no board
  // check is made here.
  record->fill(0);
  if (user < 0) return;
  const std::string name = LastReadName();
  const std::int64_t offset = LastReadOffset(user);
  if (FileSizeByName(name) < offset + kLastReadBytes) return;
  if (LoadFilePart(name, record->data(), hudson::kLastReadSize, offset) != kOk) record->fill(0);
}

void HudsonMessageBase::GetHighPerBoard(std::array<std::uint16_t, hudson::kBoardCount>* highs) {
  highs->fill(0);
  // A separate handle, so the seek window over indexFile_ is left untouched.
  SharedFile file;
  ShareAssign(&file, path_ + hudson::kIndexFileName);
  // If the file cannot be opened read-only, every high stays 0.
  if (ShareReset(&file, hudson::kIndexSize, kFileModeReadOnly) != kOk) return;
  std::array<std::uint8_t, hudson::kIndexWindow * hudson::kIndexSize> window{};
  std::uint16_t got = 0;
  // Reads window after window until a read fails or returns no records.
  while (ShareRead(&file, window.data(), hudson::kIndexWindow, &got) == kOk && got > 0) {
    for (std::size_t i = 0; i < got; ++i) {
      const std::uint8_t* entry = &window[i * hudson::kIndexSize];
      const std::uint16_t number = GetLe16(entry + hudson::kIdxMsgNum);
      const std::uint8_t board = entry[hudson::kIdxBoard];
      // Board n is kept at slot n - 1.
      if (number == hudson::kDeletedMsgNum || board < 1 || board > hudson::kBoardCount) continue;
      (*highs)[board - 1] = std::max((*highs)[board - 1], number);
    }
  }
  (void)ShareClose(&file);
}

}  // namespace zok
