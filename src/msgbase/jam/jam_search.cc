#include <algorithm>
#include <cstring>

#include "msgbase/jam/jam_message_base.h"
#include "msgbase/jam/name_crc.h"
#include "support/text.h"

namespace zok {

namespace {

constexpr std::size_t kLastReadChunk = 256;  // records read at a time from ".JLR"

// The message number `step` away from `number`. Numbers are 32-bit and wrap around at
// the ends of the range, where the base number of a damaged info block may put them.
std::int32_t StepNumber(std::int32_t number, int step) {
  return static_cast<std::int32_t>(std::int64_t{number} + step);
}

// Looks for the user's record in an open ".JLR"; *record is its number, or the number of
// records when there is none, and `bytes` holds it when found.
ErrorCode FindLastRead(SharedFile* file, std::int32_t user, std::int64_t* record,
                       std::uint8_t* bytes, bool* found) {
  *found = false;
  *record = 0;
  std::array<std::uint8_t, kLastReadChunk * jam::kLastReadSize> chunk;
  ShareSeek(file, 0);
  for (;;) {
    std::uint16_t got = 0;
    ErrorCode code = ShareRead(file, chunk.data(), kLastReadChunk, &got);
    if (code != kOk) return code;
    for (std::uint16_t i = 0; i < got; ++i) {
      const std::uint8_t* p = &chunk[i * jam::kLastReadSize];
      if (static_cast<std::int32_t>(GetLe32(p + jam::kLrUserId)) == user) {
        std::memcpy(bytes, p, jam::kLastReadSize);
        *found = true;
        return kOk;
      }
      ++*record;
    }
    if (got < kLastReadChunk) return kOk;
  }
}

}  // namespace

void JamMessageBase::SeekFirst(std::int32_t number) {
  current_ = StepNumber(std::max(number, BaseNumber()), -1);
  SeekNext();
}

void JamMessageBase::SeekNext() {
  const std::int32_t high = GetHighMsgNumber();
  std::uint32_t toCrc = 0;
  std::uint32_t offset = 0;
  // Numbers whose index record points nowhere (purged by another program) are skipped.
  do {
    current_ = StepNumber(current_, 1);
    seekFound_ = current_ >= BaseNumber() && current_ <= high;
  } while (seekFound_ && IndexRecord(current_, &toCrc, &offset) && offset == jam::kNoHeader);
}

void JamMessageBase::SeekPrevious() {
  const std::int32_t high = GetHighMsgNumber();
  std::uint32_t toCrc = 0;
  std::uint32_t offset = 0;
  do {
    current_ = StepNumber(current_, -1);
    seekFound_ = current_ >= BaseNumber() && current_ <= high;
  } while (seekFound_ && IndexRecord(current_, &toCrc, &offset) && offset == jam::kNoHeader);
}

bool JamMessageBase::SeekFound() { return seekFound_; }

void JamMessageBase::FindFirstTo(std::string_view name, std::string_view otherName) {
  searchName_[0] = CutText(name, jam::kMaxSearchName);
  searchName_[1] = CutText(otherName, jam::kMaxSearchName);
  for (int i = 0; i < 2; ++i) searchCrc_[i] = NameCrc(searchName_[i]);
  SearchTo(BaseNumber());
}

void JamMessageBase::FindNextTo() { SearchTo(std::int64_t{current_} + 1); }

void JamMessageBase::SearchTo(std::int64_t from) {
  found_ = false;
  const std::int32_t high = GetHighMsgNumber();
  // Counted in 64 bits: `high` may be the last number of the 32-bit range.
  for (std::int64_t next = std::max<std::int64_t>(from, BaseNumber()); next <= high; ++next) {
    const auto number = static_cast<std::int32_t>(next);
    std::uint32_t toCrc = 0;
    std::uint32_t offset = 0;
    if (!IndexRecord(number, &toCrc, &offset)) return;
    bool crcMatches = false;
    for (int i = 0; i < 2; ++i) {
      crcMatches |= !searchName_[i].empty() && toCrc == searchCrc_[i];
    }
    // The CRC only narrows the search; the name in the header decides.
    if (!crcMatches || !LoadHeader(number) || IsReceived() || IsDeleted()) continue;
    const std::string to = LowerText(to_);
    for (int i = 0; i < 2; ++i) {
      if (!searchName_[i].empty() && to == LowerText(searchName_[i])) {
        current_ = number;
        found_ = true;
        return;
      }
    }
  }
}

ErrorCode JamMessageBase::FindMessageWithLine(std::string_view to, std::string_view line,
                                              bool* found) {
  *found = false;
  const std::string wanted = LowerText(CutText(to, jam::kMaxName));
  const std::uint32_t crc = NameCrc(wanted);
  const std::int32_t high = GetHighMsgNumber();
  for (std::int64_t next = BaseNumber(); next <= high; ++next) {
    const auto number = static_cast<std::int32_t>(next);
    std::uint32_t toCrc = 0;
    std::uint32_t offset = 0;
    if (!IndexRecord(number, &toCrc, &offset)) return kReadFault;
    // A header no index record reaches (purged) is no message; received and deleted
    // ones still count.
    if (toCrc != crc || offset == jam::kNoHeader || !LoadHeader(number)) continue;
    if (LowerText(to_) != wanted) continue;
    if (LoadedTextHasLine(line)) {
      current_ = number;
      *found = true;
      return kOk;
    }
  }
  return kOk;
}

void JamMessageBase::UpdateHeaderUnderLock(bool deleting) {
  if (headerOffset_ == 0) return;
  if (!LockBase()) {
    lastError_ = kAccessDenied;
    return;
  }
  ErrorCode code = kOk;
  if (deleting) {
    // Read afresh under the lock: another node may have changed the header meanwhile.
    std::array<std::uint8_t, jam::kHeaderSize> fixed{};
    std::uint16_t got = 0;
    ShareSeek(&jhr_, headerOffset_);
    code = ShareRead(&jhr_, fixed.data(), jam::kHeaderSize, &got);
    if (code == kOk && got < jam::kHeaderSize) code = kShortRead;
    // The attribute is only looked at once the whole fixed header is known to be there.
    const std::uint32_t attribute = code == kOk ? GetLe32(&fixed[jam::kHdrAttribute]) : 0;
    if (code == kOk && (attribute & jam::kAttrDeleted) == 0) {
      PutLe32(&fixed[jam::kHdrAttribute], attribute | jam::kAttrDeleted);
      ShareSeek(&jhr_, headerOffset_);
      code = ShareWrite(&jhr_, fixed.data(), jam::kHeaderSize);
      if (code == kOk) {
        const std::uint32_t active = Info(jam::kInfoActiveMsgs);
        if (active > 0) SetInfo(jam::kInfoActiveMsgs, active - 1);
        SetInfo(jam::kInfoModCounter, Info(jam::kInfoModCounter) + 1);
      }
    }
    if (code == kOk) SetAttribute(jam::kAttrDeleted, true);
  } else {
    ShareSeek(&jhr_, headerOffset_);
    code = ShareWrite(&jhr_, header_.data(), jam::kHeaderSize);
    if (code == kOk) SetInfo(jam::kInfoModCounter, Info(jam::kInfoModCounter) + 1);
  }
  if (code != kOk) lastError_ = code;
  (void)UnlockBase();
}

void JamMessageBase::RewriteHeader() { UpdateHeaderUnderLock(false); }

void JamMessageBase::DeleteMessage() { UpdateHeaderUnderLock(true); }

std::int32_t JamMessageBase::CountMessages() {
  return static_cast<std::int32_t>(Info(jam::kInfoActiveMsgs));
}

std::int32_t JamMessageBase::GetLastRead(std::int32_t user) {
  SharedFile file;
  ShareAssign(&file, basePath_ + jam::kLastReadExtension);
  if (ShareReset(&file, jam::kLastReadSize, kFileModeReadOnly) != kOk) return 0;
  std::int64_t record = 0;
  std::array<std::uint8_t, jam::kLastReadSize> bytes;
  bool found = false;
  const ErrorCode code = FindLastRead(&file, user, &record, bytes.data(), &found);
  (void)ShareClose(&file);
  if (code != kOk || !found) return 0;
  return static_cast<std::int32_t>(GetLe32(&bytes[jam::kLrHighRead]));
}

void JamMessageBase::SetLastRead(std::int32_t user, std::int32_t number) {
  if (!LockBase()) {
    lastError_ = kAccessDenied;
    return;
  }
  const std::string name = basePath_ + jam::kLastReadExtension;
  SharedFile file;
  ShareAssign(&file, name);
  ErrorCode code = FileExists(name) ? ShareReset(&file, jam::kLastReadSize, kFileModeShared)
                                    : ShareRewrite(&file, jam::kLastReadSize);
  std::int64_t record = 0;
  std::array<std::uint8_t, jam::kLastReadSize> bytes{};
  bool found = false;
  if (code == kOk) code = FindLastRead(&file, user, &record, bytes.data(), &found);
  if (code == kOk) {
    if (!found) {
      PutLe32(&bytes[jam::kLrUserCrc], 0);
      PutLe32(&bytes[jam::kLrUserId], static_cast<std::uint32_t>(user));
      PutLe32(&bytes[jam::kLrLastRead], static_cast<std::uint32_t>(number));
    }
    PutLe32(&bytes[jam::kLrHighRead], static_cast<std::uint32_t>(number));
    ShareSeek(&file, record);
    code = ShareWrite(&file, bytes.data(), 1);
    if (code == kOk) code = FlushFile(file);
  }
  const ErrorCode closed = ShareClose(&file);
  if (code == kOk) code = closed;
  if (code != kOk) lastError_ = code;
  (void)UnlockBase();
}

}  // namespace zok
