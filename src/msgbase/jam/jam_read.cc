#include <algorithm>
#include <cstring>
#include <limits>

#include "msgbase/jam/jam_message_base.h"
#include "support/date_time.h"
#include "support/text.h"

namespace zok {

namespace {

// The reader refills its caches a little before the wanted place, so that stepping
// back a few messages or characters does not read again.
constexpr std::int64_t kIndexLookBehind = 30;
constexpr std::int32_t kTextLookBehind = 80;

// The last text position the reader can reach: positions are 32-bit signed, and the
// reading window and the cursor must not run past that range.
constexpr std::int64_t kLastTextPosition =
    std::numeric_limits<std::int32_t>::max() - static_cast<std::int64_t>(jam::kTextBufferSize) - 1;

}  // namespace

char JamMessageBase::ReadChar() {
  if (EndOfText()) return 0;
  if (textCursor_ < textWindowStart_ || textCursor_ >= textWindowStart_ + textWindowCount_) {
    textWindowStart_ = std::max(0, textCursor_ - kTextLookBehind);
    textWindowCount_ = 0;
    ShareSeek(&jdt_, textWindowStart_);
    std::uint16_t got = 0;
    if (ShareRead(&jdt_, text_.data(), jam::kTextBufferSize + 1, &got) == kOk) {
      textWindowCount_ = got;
    }
    if (textCursor_ >= textWindowStart_ + textWindowCount_) {
      // ".JDT" ends before the header says the text does.
      textCursor_ = textEnd_ + 1;
      return 0;
    }
  }
  // The window holds the cursor now: its place in the window is not negative.
  const char c = static_cast<char>(text_[static_cast<std::size_t>(textCursor_ - textWindowStart_)]);
  ++textCursor_;
  return c;
}

bool JamMessageBase::EndOfText() { return textCursor_ < textBegin_ || textCursor_ > textEnd_; }

std::string JamMessageBase::ReadLine(int maxLength) {
  const std::size_t limit =
      static_cast<std::size_t>(std::clamp(maxLength, 1, static_cast<int>(kMaxText)));
  lastLineWrapped_ = false;
  std::string line;
  std::size_t blankAt = std::string::npos;  // the line's last blank
  std::int32_t afterBlank = 0;              // text position behind it
  while (!EndOfText()) {
    const std::int32_t position = textCursor_;
    const char c = ReadChar();
    if (c == '\r') {
      // A LF right behind belongs to this line end, not to an empty line of its own.
      const std::int32_t behind = textCursor_;
      if (!EndOfText() && ReadChar() != '\n') textCursor_ = behind;
      return line;
    }
    if (c == '\0' || c == '\n' || c == kSoftCr) continue;
    if (line.size() < limit) {
      if (c == ' ') {
        blankAt = line.size();
        afterBlank = textCursor_;
      }
      line += c;
      continue;
    }
    // The line goes on past the limit: break it after its last blank, or hard.
    lastLineWrapped_ = true;
    if (c == ' ') return line;
    if (blankAt != std::string::npos) {
      line.resize(blankAt);
      textCursor_ = afterBlank;
    } else {
      textCursor_ = position;
    }
    return line;
  }
  return line;
}

std::uint16_t JamMessageBase::GetCost() {
  return static_cast<std::uint16_t>(Header(jam::kHdrCost));
}

std::int32_t JamMessageBase::GetReplyTo() {
  return static_cast<std::int32_t>(Header(jam::kHdrReplyTo));
}

std::int32_t JamMessageBase::GetNextReply() {
  return static_cast<std::int32_t>(Header(jam::kHdrReply1st));
}

std::int32_t JamMessageBase::GetMsgNumber() {
  return static_cast<std::int32_t>(Header(jam::kHdrMsgNum));
}

std::int32_t JamMessageBase::BaseNumber() const {
  return static_cast<std::int32_t>(Info(jam::kInfoBaseMsgNum));
}

bool JamMessageBase::IndexRecord(std::int32_t number, std::uint32_t* toCrc,
                                 std::uint32_t* headerOffset) {
  const std::int64_t k = std::int64_t{number} - BaseNumber();
  if (k < 0) return false;
  if (k < indexCacheStart_ || k >= std::int64_t{indexCacheStart_} + indexCacheCount_) {
    const std::int64_t start = std::max<std::int64_t>(0, k - kIndexLookBehind);
    indexCacheCount_ = 0;
    ShareSeek(&jdx_, start);
    std::uint16_t got = 0;
    if (ShareRead(&jdx_, indexCache_.data(), jam::kIndexCacheRecords, &got) != kOk) return false;
    indexCacheStart_ = static_cast<std::int32_t>(start);
    indexCacheCount_ = got;
    if (k >= start + got) return false;
  }
  const std::uint8_t* p =
      &indexCache_[static_cast<std::size_t>(k - indexCacheStart_) * jam::kIndexSize];
  *toCrc = GetLe32(p + jam::kIdxToCrc);
  *headerOffset = GetLe32(p + jam::kIdxHeaderOffset);
  return true;
}

void JamMessageBase::ClearHeader() {
  header_.fill(0);
  headerOffset_ = 0;
  from_.clear();
  to_.clear();
  subject_.clear();
  date_.clear();
  time_.clear();
  orig_ = NetAddress{};
  dest_ = NetAddress{};
}

bool JamMessageBase::LoadHeader(std::int32_t number) {
  ClearHeader();
  std::uint32_t toCrc = 0;
  std::uint32_t offset = 0;
  if (!IndexRecord(number, &toCrc, &offset)) return false;
  if (offset == jam::kNoHeader || offset < jam::kInfoSize) return false;
  ShareSeek(&jhr_, offset);
  std::uint16_t got = 0;
  if (ShareRead(&jhr_, header_.data(), jam::kHeaderSize, &got) != kOk || got < jam::kHeaderSize ||
      std::memcmp(header_.data(), jam::kSignature, jam::kSignatureSize) != 0) {
    header_.fill(0);
    return false;
  }
  const std::size_t wanted =
      std::min<std::size_t>(Header(jam::kHdrSubfieldLen), jam::kSubfieldRoom);
  if (ShareRead(&jhr_, &header_[jam::kHeaderSize], static_cast<std::uint16_t>(wanted), &got) !=
      kOk) {
    got = 0;
  }
  headerOffset_ = offset;
  TakeSubfields(got);
  const DateTimeParts written =
      UnixToDateTime(static_cast<std::int32_t>(Header(jam::kHdrDateWritten)));
  date_ = FormatDateTime("MM-DD-YY", written);
  time_ = FormatDateTime("HH:II", written);
  return true;
}

void JamMessageBase::TakeSubfields(std::size_t available) {
  bool haveSubject = false;
  std::size_t pos = jam::kHeaderSize;
  const std::size_t end = jam::kHeaderSize + available;
  while (pos + jam::kSubfieldHeadSize <= end) {
    const std::uint8_t* p = &header_[pos];
    const std::uint32_t length = GetLe32(p + jam::kSubDatLen);
    const std::size_t take = std::min<std::size_t>(length, end - pos - jam::kSubfieldHeadSize);
    const std::string_view data(reinterpret_cast<const char*>(p + jam::kSubfieldHeadSize), take);
    switch (GetLe16(p + jam::kSubId)) {
      case jam::kSubOAddress:
        (void)ParseAddress(data, NetAddress{}, &orig_);
        break;
      case jam::kSubDAddress:
        (void)ParseAddress(data, NetAddress{}, &dest_);
        break;
      case jam::kSubSenderName:
        from_ = CutText(data, jam::kMaxName);
        break;
      case jam::kSubReceiverName:
        to_ = CutText(data, jam::kMaxName);
        break;
      case jam::kSubSubject:
        subject_ = CutText(data, jam::kMaxSubject);
        haveSubject = true;
        break;
      case jam::kSubEnclosedFile:
      case jam::kSubFileRequest:
        // A file message names its files here; the subject proper wins when present.
        if (!haveSubject) subject_ = CutText(data, jam::kMaxSubject);
        break;
      default:
        break;
    }
    if (take < length) break;
    pos += jam::kSubfieldHeadSize + take;
  }
}

void JamMessageBase::ReadHeader() { (void)LoadHeader(current_); }

void JamMessageBase::BeginTextRead() {
  const std::int64_t begin = Header(jam::kHdrTextOffset);
  const std::int64_t end = begin + Header(jam::kHdrTextLen) - 1;
  // A header of a damaged base may place its text beyond any position we can read:
  // such a text reads as empty.
  textBegin_ = end <= kLastTextPosition ? static_cast<std::int32_t>(begin) : 0;
  textEnd_ = end <= kLastTextPosition ? static_cast<std::int32_t>(end) : -1;
  textCursor_ = textBegin_;
  // Composing and copying long texts use the same buffer.
  textWindowStart_ = kEmptyWindow;
  textWindowCount_ = 0;
  lastLineWrapped_ = false;
}

std::int32_t JamMessageBase::GetHighMsgNumber() {
  std::int64_t records = 0;
  if (ShareFileSize(&jdx_, &records) != kOk) records = 0;
  return static_cast<std::int32_t>(BaseNumber() + records - 1);
}

}  // namespace zok
