#include "msgbase/jam/jam_message_base.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "msgbase/jam/name_crc.h"
#include "support/date_time.h"
#include "support/platform.h"
#include "support/text.h"

namespace zok {
namespace {

constexpr ErrorCode kNoMemory = 500;
constexpr std::size_t kMaxPidValue = 40;
constexpr std::size_t kMaxIdValue = 100;
constexpr std::size_t kDateTextSize = 8;
constexpr std::size_t kTimeTextSize = 5;
// The reader refills its caches a little before the wanted place, so that stepping
// back a few messages or characters does not read again.
constexpr std::int64_t kIndexLookBehind = 30;
constexpr std::int32_t kTextLookBehind = 80;
constexpr std::int32_t kEmptyWindow = -10;
// The last text position the reader can reach: positions are 32-bit signed, and the
// reading window and the cursor must not run past that range.
constexpr std::int64_t kLastTextPosition =
    std::numeric_limits<std::int32_t>::max() - static_cast<std::int64_t>(kJamTextBufferSize) - 1;
constexpr std::uint32_t kNoHeader = 0xFFFFFFFF;
constexpr std::size_t kLastReadChunk = 256;  // records read at a time from ".JLR"

// The message number `step` away from `number`. Numbers are 32-bit and wrap around at
// the ends of the range, where the base number of a damaged info block may put them.
std::int32_t StepNumber(std::int32_t number, int step) {
  return static_cast<std::int32_t>(std::int64_t{number} + step);
}

// `count` characters of `text` from `pos`, or fewer (none) where the text is shorter.
std::string_view Chars(std::string_view text, std::size_t pos,
                       std::size_t count = std::string_view::npos) {
  if (pos >= text.size()) return {};
  return text.substr(pos, count);
}

// A control line's value: colons in front, then blanks at both ends, go.
std::string CleanValue(std::string_view value) { return StripBoth(StripLeading(value, ':'), ' '); }

// The base files are opened once, without the access-denied retries of ShareReset:
// a file that is denied now is reported to the caller, not waited for.
ErrorCode OpenBaseFile(SharedFile* file, std::uint16_t recordSize) {
  int fd = -1;
  ErrorCode code = Platform::Get().Open(file->name, OpenMode::kReadWrite, &fd);
  if (code != kOk) return code;
  file->fd = fd;
  file->recordSize = recordSize;
  file->position = 0;
  return kOk;
}

bool IsAllZero(const NetAddress& a) {
  return a.zone == 0 && a.net == 0 && a.node == 0 && a.point == 0;
}

// Looks for the user's record in an open ".JLR"; *record is its number, or the number of
// records when there is none, and `bytes` holds it when found.
ErrorCode FindLastRead(SharedFile* file, std::int32_t user, std::int64_t* record,
                       std::uint8_t* bytes, bool* found) {
  *found = false;
  *record = 0;
  std::array<std::uint8_t, kLastReadChunk * kJamLastReadSize> chunk;
  ShareSeek(file, 0);
  for (;;) {
    std::uint16_t got = 0;
    ErrorCode code = ShareRead(file, chunk.data(), kLastReadChunk, &got);
    if (code != kOk) return code;
    for (std::uint16_t i = 0; i < got; ++i) {
      const std::uint8_t* p = &chunk[i * kJamLastReadSize];
      if (static_cast<std::int32_t>(GetLe32(p + kJamLrUserId)) == user) {
        std::memcpy(bytes, p, kJamLastReadSize);
        *found = true;
        return kOk;
      }
      ++*record;
    }
    if (got < kLastReadChunk) return kOk;
  }
}

}  // namespace

std::unique_ptr<MessageBase> MakeJamMessageBase() {
  return std::unique_ptr<MessageBase>(new (std::nothrow) JamMessageBase());
}

JamMessageBase::JamMessageBase() = default;

JamMessageBase::~JamMessageBase() {
  DropOverflowFile();
  (void)ShareClose(&jhr_);
  (void)ShareClose(&jdt_);
  (void)ShareClose(&jdx_);
}

void JamMessageBase::SetPath(std::string_view location) {
  basePath_ = CutText(location, kJamMaxPath);
}

ErrorCode JamMessageBase::ReadInfo() {
  std::array<std::uint8_t, kJamInfoSize> block;
  ShareSeek(&jhr_, 0);
  std::uint16_t got = 0;
  ErrorCode code = ShareRead(&jhr_, block.data(), kJamInfoSize, &got);
  if (code != kOk) return code;
  if (got < kJamInfoSize) return kShortRead;
  info_ = block;
  return kOk;
}

ErrorCode JamMessageBase::Open() {
  lockDepth_ = 0;
  ShareAssign(&jhr_, basePath_ + ".JHR");
  ShareAssign(&jdt_, basePath_ + ".JDT");
  ShareAssign(&jdx_, basePath_ + ".JDX");
  ErrorCode code = OpenBaseFile(&jhr_, 1);
  if (code == kOk) code = ReadInfo();
  if (code == kOk) code = OpenBaseFile(&jdt_, 1);
  if (code == kOk) code = OpenBaseFile(&jdx_, kJamIndexSize);
  if (code != kOk) {
    // The factory destroys a base that failed to open without closing it.
    (void)ShareClose(&jhr_);
    (void)ShareClose(&jdt_);
    (void)ShareClose(&jdx_);
    return code;
  }
  indexCacheStart_ = kEmptyWindow;
  indexCacheCount_ = 0;
  textWindowStart_ = kEmptyWindow;
  textWindowCount_ = 0;
  return kOk;
}

ErrorCode JamMessageBase::Close() {
  ErrorCode first = ShareClose(&jhr_);
  ErrorCode code = ShareClose(&jdt_);
  if (first == kOk) first = code;
  code = ShareClose(&jdx_);
  if (first == kOk) first = code;
  lockDepth_ = 0;  // closing ".JHR" gave the lock up with it
  return first;
}

ErrorCode JamMessageBase::Create(std::uint16_t, std::uint16_t) {
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kJamInfoSize]());
  if (block == nullptr) return kNoMemory;
  std::memcpy(&block[kJamInfoSignature], kJamSignature, kJamSignatureSize);
  PutLe32(&block[kJamInfoDateCreated],
          static_cast<std::uint32_t>(PackedToUnix(CurrentPackedDateTime())));
  PutLe32(&block[kJamInfoPasswordCrc], kJamNoCrc);
  PutLe32(&block[kJamInfoBaseMsgNum], 1);
  ErrorCode code = SaveFile(basePath_ + ".JHR", block.get(), kJamInfoSize);
  for (const char* extension : {".JLR", ".JDT", ".JDX"}) {
    if (code == kOk) code = SaveFile(basePath_ + extension, nullptr, 0);
  }
  return code;
}

bool JamMessageBase::Exists() { return FileExists(basePath_ + ".JHR"); }

bool JamMessageBase::LockBase() {
  if (lockDepth_ == 0) {
    if (LockRangeRetry(jhr_, 0, 1) != kOk) return false;
    // Another writer may have changed the counters since we last looked.
    if (ReadInfo() != kOk) {
      (void)UnlockRange(jhr_, 0, 1);
      return false;
    }
  }
  ++lockDepth_;
  return true;
}

bool JamMessageBase::UnlockBase() {
  if (lockDepth_ == 0) return false;
  if (--lockDepth_ > 0) return true;
  ShareSeek(&jhr_, 0);
  const ErrorCode written = ShareWrite(&jhr_, info_.data(), kJamInfoSize);
  const ErrorCode unlocked = UnlockRange(jhr_, 0, 1);
  // Committed once the lock is free: every write of ours already stands in the file for
  // the next writer, and waiting for the disk need not hold up the other nodes.
  if (written == kOk) FlushFile(jhr_);
  return written == kOk && unlocked == kOk;
}

void JamMessageBase::SetFrom(std::string_view name) { from_ = CutText(name, kJamMaxName); }

void JamMessageBase::SetTo(std::string_view name) { to_ = CutText(name, kJamMaxName); }

void JamMessageBase::SetSubject(std::string_view subject) {
  subject_ = CutText(subject, kJamMaxSubject);
}

void JamMessageBase::SetCost(std::uint16_t cost) { SetHeader(kJamHdrCost, cost); }

void JamMessageBase::SetReplyTo(std::int32_t number) {
  SetHeader(kJamHdrReplyTo, static_cast<std::uint32_t>(number));
}

void JamMessageBase::SetNextReply(std::int32_t number) {
  SetHeader(kJamHdrReply1st, static_cast<std::uint32_t>(number));
}

void JamMessageBase::SetDate(std::string_view date) { date_ = CutText(date, kDateTextSize); }

void JamMessageBase::SetTime(std::string_view time) { time_ = CutText(time, kTimeTextSize); }

void JamMessageBase::SetAttribute(std::uint32_t bit, bool on) {
  std::uint32_t attribute = Header(kJamHdrAttribute);
  SetHeader(kJamHdrAttribute, on ? attribute | bit : attribute & ~bit);
}

void JamMessageBase::BeginMessage() {
  DropOverflowFile();  // left by a composition that was never written
  textError_ = kOk;
  textWindowStart_ = 0;
  textWindowCount_ = 0;  // the buffer now holds composed text, not ".JDT" bytes
  textCursor_ = 0;
  header_.fill(0);
  SetHeader(kJamHdrMsgIdCrc, kJamNoCrc);
  SetHeader(kJamHdrReplyCrc, kJamNoCrc);
  SetHeader(kJamHdrPasswordCrc, kJamNoCrc);
  headerOffset_ = 0;
  to_.clear();
  from_.clear();
  subject_.clear();
  orig_ = NetAddress{};
  dest_ = NetAddress{};
  const PackedDateTime now = CurrentPackedDateTime();
  date_ = DosDateText(now);
  time_ = DosTimeText(now).substr(0, kTimeTextSize);
  // An empty text does not end inside a line, whatever the reader last saw.
  lastLineWrapped_ = false;
}

void JamMessageBase::AppendChar(char c) {
  if (c == '\r') {
    lastLineWrapped_ = false;
  } else if (c != '\n') {
    lastLineWrapped_ = true;
  }
  // Once the overflow file failed, the text is incomplete and WriteMessage refuses it;
  // what comes after is not kept anywhere.
  if (textError_ != kOk) return;
  if (textCursor_ - textWindowStart_ >= static_cast<std::int32_t>(kJamTextBufferSize)) {
    const ErrorCode code = MoveTextToOverflow();
    if (code != kOk) {
      textError_ = code;
      lastError_ = code;
      return;
    }
  }
  const std::int32_t slot = textCursor_ - textWindowStart_;
  // Only a composition begun without BeginMessage lands outside the buffer.
  if (slot < 0 || slot >= static_cast<std::int32_t>(kJamTextBufferSize)) return;
  text_[slot] = static_cast<std::uint8_t>(c);
  ++textCursor_;
}

ErrorCode JamMessageBase::MoveTextToOverflow() {
  if (!overflow_.IsOpen()) {
    const ErrorCode code = CreateTempFile("", &overflow_);
    if (code != kOk) return code;
  }
  const std::int32_t count = textCursor_ - textWindowStart_;
  const ErrorCode code = ShareWrite(&overflow_, text_.data(), static_cast<std::uint16_t>(count));
  if (code != kOk) return code;
  textWindowStart_ += count;
  return kOk;
}

void JamMessageBase::DropOverflowFile() {
  ErrorCode code = ShareClose(&overflow_);
  if (code != kOk) lastError_ = code;
  if (!overflow_.name.empty()) {
    code = Platform::Get().Remove(overflow_.name);
    if (code != kOk) lastError_ = code;
    overflow_.name.clear();
  }
}

void JamMessageBase::AppendText(std::string_view text) {
  for (char c : text) AppendChar(c);
}

void JamMessageBase::AppendLine(std::string_view text) {
  AppendText(text);
  AppendChar('\r');
}

void JamMessageBase::AppendControlLine(std::string_view line) {
  std::string_view rest = line.substr(0, std::min(line.size(), kMaxText));
  if (!rest.empty() && rest.front() == '\x01') rest.remove_prefix(1);
  if (rest.starts_with("PID")) {
    AddSubfield(kJamSubPid, CutText(CleanValue(Chars(rest, 3)), kMaxPidValue));
  } else if (rest.starts_with("MSGID")) {
    const std::string value = CutText(CleanValue(Chars(rest, 5)), kMaxIdValue);
    SetHeader(kJamHdrMsgIdCrc, NameCrc(value));
    AddSubfield(kJamSubMsgId, value);
  } else if (rest.starts_with("INTL") || rest.starts_with("TOPT") || rest.starts_with("FMPT")) {
    // The header carries this addressing already.
  } else if (rest.starts_with("REPLY")) {
    // "REPLY: " - the colon and blank are skipped with the keyword.
    const std::string value = CutText(CleanValue(Chars(rest, 7)), kMaxIdValue);
    SetHeader(kJamHdrReplyCrc, NameCrc(value));
    AddSubfield(kJamSubReplyId, value);
  } else if (rest.starts_with("PATH")) {
    AddSubfield(kJamSubPath, CleanValue(Chars(rest, 4)));
  } else {
    AddSubfield(kJamSubFtsKludge, StripBoth(rest, ' '));
  }
}

void JamMessageBase::AddSubfield(std::uint16_t id, std::string_view data) {
  const std::size_t used = Header(kJamHdrSubfieldLen);
  if (used + kJamSubfieldHeadSize + data.size() >= kJamSubfieldRoom) return;
  std::uint8_t* p = &header_[kJamHeaderSize + used];
  PutLe16(p + kJamSubId, id);
  PutLe16(p + kJamSubIdHigh, 0);
  PutLe32(p + kJamSubDatLen, static_cast<std::uint32_t>(data.size()));
  std::memcpy(p + kJamSubfieldHeadSize, data.data(), data.size());
  SetHeader(kJamHdrSubfieldLen,
            static_cast<std::uint32_t>(used + kJamSubfieldHeadSize + data.size()));
}

std::uint32_t JamMessageBase::DateWritten() const {
  DateTimeParts parts;
  const std::int32_t year = TextToLong(Chars(date_, 6, 2));
  parts.year = static_cast<std::int16_t>(year >= 80 ? 1900 + year : 2000 + year);
  parts.month = static_cast<std::int16_t>(TextToLong(Chars(date_, 0, 2)));
  parts.day = static_cast<std::int16_t>(TextToLong(Chars(date_, 3, 2)));
  parts.hour = static_cast<std::int16_t>(TextToLong(Chars(time_, 0, 2)));
  parts.minute = static_cast<std::int16_t>(TextToLong(Chars(time_, 3, 2)));
  return static_cast<std::uint32_t>(DateTimeToUnix(parts));
}

ErrorCode JamMessageBase::WriteMessage() {
  if (textError_ == kOk && lastLineWrapped_) {
    AppendChar('\r');
    AppendChar('\n');
  }
  if (textError_ != kOk) {
    // Part of the text never reached the overflow file: storing the rest as if it were
    // the whole message would lose text without a word.
    DropOverflowFile();
    return textError_;
  }

  // Subfields beyond the buffer come only from a header read from disk, never from a
  // composition; such a header cannot be written out whole.
  if (Header(kJamHdrSubfieldLen) >= kJamSubfieldRoom) return kGeneralFailure;

  std::memcpy(&header_[kJamHdrSignature], kJamSignature, kJamSignatureSize);
  std::uint32_t attribute = Header(kJamHdrAttribute) & ~kJamAttrTypeMask;
  switch (mailType_) {
    case kMailLocal:
      attribute |= kJamAttrTypeLocal;
      break;
    case kMailEcho:
      attribute |= kJamAttrTypeEcho;
      break;
    case kMailNet:
      attribute |= kJamAttrTypeNet;
      break;
    default:
      break;
  }
  SetHeader(kJamHdrAttribute, attribute);
  PutLe16(&header_[kJamHdrRevision], kJamRevision);
  SetHeader(kJamHdrDateProcessed,
            static_cast<std::uint32_t>(PackedToUnix(CurrentPackedDateTime())));
  SetHeader(kJamHdrDateWritten, DateWritten());

  if (!LockBase()) return kAccessDenied;
  const ErrorCode code = StoreMessage();
  // Always, also after a failure: the info block goes back and the lock is released.
  (void)UnlockBase();
  if (code == kOk) {
    FlushFile(jdt_);
    FlushFile(jdx_);
  }
  return code;
}

ErrorCode JamMessageBase::StoreMessage() {
  // Everything that decides where the message goes is taken under the lock.
  std::int64_t textOffset = 0;
  ErrorCode code = ShareFileSize(&jdt_, &textOffset);
  if (code != kOk) return code;
  std::int64_t records = 0;
  code = ShareFileSize(&jdx_, &records);
  if (code != kOk) return code;
  const std::int32_t number = static_cast<std::int32_t>(BaseNumber() + records);
  SetHeader(kJamHdrTextOffset, static_cast<std::uint32_t>(textOffset));
  SetHeader(kJamHdrMsgNum, static_cast<std::uint32_t>(number));
  SetHeader(kJamHdrTextLen, static_cast<std::uint32_t>(textCursor_));

  code = AppendTextToJdt(textOffset);
  if (code != kOk) return code;

  std::int64_t headerOffset = 0;
  code = ShareFileSize(&jhr_, &headerOffset);
  if (code != kOk) return code;
  if (!to_.empty()) AddSubfield(kJamSubReceiverName, to_);
  if (!from_.empty()) AddSubfield(kJamSubSenderName, from_);
  if (!subject_.empty()) {
    AddSubfield(IsFileRequest() ? kJamSubFileRequest : kJamSubSubject, subject_);
  }
  if (!IsAllZero(dest_)) AddSubfield(kJamSubDAddress, AddressToText(dest_));
  if (!IsAllZero(orig_)) AddSubfield(kJamSubOAddress, AddressToText(orig_));

  // The header goes in before the index record that points at it. A writer stopped in
  // between then leaves a header no index reaches, which readers never see; the other
  // way round it would leave an index record pointing past the end of ".JHR", where the
  // next writer's header lands under a number that is not its own.
  ShareSeek(&jhr_, headerOffset);
  code = ShareWrite(&jhr_, header_.data(),
                    static_cast<std::uint16_t>(kJamHeaderSize + Header(kJamHdrSubfieldLen)));
  if (code != kOk) return code;

  std::array<std::uint8_t, kJamIndexSize> index;
  PutLe32(&index[kJamIdxToCrc], NameCrc(to_));
  PutLe32(&index[kJamIdxHeaderOffset], static_cast<std::uint32_t>(headerOffset));
  // At the end of the last whole record: record k stays the one of number base + k.
  ShareSeek(&jdx_, records);
  code = ShareWrite(&jdx_, index.data(), 1);
  if (code != kOk) return code;
  // Nothing is committed to disk before the info block is written: a writer stopped
  // while waiting for the disk must not leave the counters behind the headers.
  SetInfo(kJamInfoActiveMsgs, Info(kJamInfoActiveMsgs) + 1);
  SetInfo(kJamInfoModCounter, Info(kJamInfoModCounter) + 1);
  current_ = number;
  headerOffset_ = static_cast<std::uint32_t>(headerOffset);
  return kOk;
}

ErrorCode JamMessageBase::AppendTextToJdt(std::int64_t textOffset) {
  ShareSeek(&jdt_, textOffset);
  if (!overflow_.IsOpen()) {
    if (textCursor_ == 0) return kOk;
    return ShareWrite(&jdt_, text_.data(), static_cast<std::uint16_t>(textCursor_));
  }
  ErrorCode code = ShareWrite(&overflow_, text_.data(),
                              static_cast<std::uint16_t>(textCursor_ - textWindowStart_));
  if (code == kOk) {
    ShareSeek(&overflow_, 0);
    std::int64_t copied = 0;
    for (;;) {
      std::uint16_t got = 0;
      code = ShareRead(&overflow_, text_.data(), kJamTextBufferSize + 1, &got);
      if (code != kOk || got == 0) break;
      code = ShareWrite(&jdt_, text_.data(), got);
      if (code != kOk) break;
      copied += got;
    }
    // The header promises textCursor_ bytes; an overflow file that lost some must not
    // pass for the whole text.
    if (code == kOk && copied != textCursor_) code = kShortRead;
  }
  DropOverflowFile();
  return code;
}

char JamMessageBase::ReadChar() {
  if (EndOfText()) return 0;
  if (textCursor_ < textWindowStart_ || textCursor_ >= textWindowStart_ + textWindowCount_) {
    textWindowStart_ = std::max(0, textCursor_ - kTextLookBehind);
    textWindowCount_ = 0;
    ShareSeek(&jdt_, textWindowStart_);
    std::uint16_t got = 0;
    if (ShareRead(&jdt_, text_.data(), kJamTextBufferSize + 1, &got) == kOk) {
      textWindowCount_ = got;
    }
    if (textCursor_ >= textWindowStart_ + textWindowCount_) {
      // ".JDT" ends before the header says the text does.
      textCursor_ = textEnd_ + 1;
      return 0;
    }
  }
  const char c = static_cast<char>(text_[textCursor_ - textWindowStart_]);
  ++textCursor_;
  return c;
}

bool JamMessageBase::EndOfText() { return textCursor_ < textBegin_ || textCursor_ > textEnd_; }

std::string JamMessageBase::ReadLine(int maxLength) {
  const std::size_t limit = static_cast<std::size_t>(std::clamp(maxLength, 1, 255));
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
    if (c == '\0' || c == '\n' || c == '\x8d') continue;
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
  return static_cast<std::uint16_t>(Header(kJamHdrCost) & 0xFFFF);
}

std::int32_t JamMessageBase::GetReplyTo() {
  return static_cast<std::int32_t>(Header(kJamHdrReplyTo));
}

std::int32_t JamMessageBase::GetNextReply() {
  return static_cast<std::int32_t>(Header(kJamHdrReply1st));
}

std::int32_t JamMessageBase::GetMsgNumber() {
  return static_cast<std::int32_t>(Header(kJamHdrMsgNum));
}

std::int32_t JamMessageBase::BaseNumber() const {
  return static_cast<std::int32_t>(Info(kJamInfoBaseMsgNum));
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
    if (ShareRead(&jdx_, indexCache_.data(), kJamIndexCacheRecords, &got) != kOk) return false;
    indexCacheStart_ = static_cast<std::int32_t>(start);
    indexCacheCount_ = got;
    if (k >= start + got) return false;
  }
  const std::uint8_t* p = &indexCache_[(k - indexCacheStart_) * kJamIndexSize];
  *toCrc = GetLe32(p + kJamIdxToCrc);
  *headerOffset = GetLe32(p + kJamIdxHeaderOffset);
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
  if (offset == kNoHeader || offset < kJamInfoSize) return false;
  ShareSeek(&jhr_, offset);
  std::uint16_t got = 0;
  if (ShareRead(&jhr_, header_.data(), kJamHeaderSize, &got) != kOk || got < kJamHeaderSize ||
      std::memcmp(header_.data(), kJamSignature, kJamSignatureSize) != 0) {
    header_.fill(0);
    return false;
  }
  const std::size_t wanted = std::min<std::size_t>(Header(kJamHdrSubfieldLen), kJamSubfieldRoom);
  if (ShareRead(&jhr_, &header_[kJamHeaderSize], static_cast<std::uint16_t>(wanted), &got) != kOk) {
    got = 0;
  }
  headerOffset_ = offset;
  TakeSubfields(got);
  const DateTimeParts written =
      UnixToDateTime(static_cast<std::int32_t>(Header(kJamHdrDateWritten)));
  date_ = FormatDateTime("MM-DD-YY", written);
  time_ = FormatDateTime("HH:II", written);
  return true;
}

void JamMessageBase::TakeSubfields(std::size_t available) {
  bool haveSubject = false;
  std::size_t pos = kJamHeaderSize;
  const std::size_t end = kJamHeaderSize + available;
  while (pos + kJamSubfieldHeadSize <= end) {
    const std::uint8_t* p = &header_[pos];
    const std::uint32_t length = GetLe32(p + kJamSubDatLen);
    const std::size_t take = std::min<std::size_t>(length, end - pos - kJamSubfieldHeadSize);
    const std::string_view data(reinterpret_cast<const char*>(p + kJamSubfieldHeadSize), take);
    switch (GetLe16(p + kJamSubId)) {
      case kJamSubOAddress:
        (void)ParseAddress(data, NetAddress{}, &orig_);
        break;
      case kJamSubDAddress:
        (void)ParseAddress(data, NetAddress{}, &dest_);
        break;
      case kJamSubSenderName:
        from_ = CutText(data, kJamMaxName);
        break;
      case kJamSubReceiverName:
        to_ = CutText(data, kJamMaxName);
        break;
      case kJamSubSubject:
        subject_ = CutText(data, kJamMaxSubject);
        haveSubject = true;
        break;
      case kJamSubEnclosedFile:
      case kJamSubFileRequest:
        // A file message names its files here; the subject proper wins when present.
        if (!haveSubject) subject_ = CutText(data, kJamMaxSubject);
        break;
      default:
        break;
    }
    if (take < length) break;
    pos += kJamSubfieldHeadSize + take;
  }
}

void JamMessageBase::ReadHeader() { (void)LoadHeader(current_); }

void JamMessageBase::BeginTextRead() {
  const std::int64_t begin = Header(kJamHdrTextOffset);
  const std::int64_t end = begin + Header(kJamHdrTextLen) - 1;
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
  } while (seekFound_ && IndexRecord(current_, &toCrc, &offset) && offset == kNoHeader);
}

void JamMessageBase::SeekPrevious() {
  const std::int32_t high = GetHighMsgNumber();
  std::uint32_t toCrc = 0;
  std::uint32_t offset = 0;
  do {
    current_ = StepNumber(current_, -1);
    seekFound_ = current_ >= BaseNumber() && current_ <= high;
  } while (seekFound_ && IndexRecord(current_, &toCrc, &offset) && offset == kNoHeader);
}

bool JamMessageBase::SeekFound() { return seekFound_; }

void JamMessageBase::FindFirstTo(std::string_view name, std::string_view otherName) {
  searchName_[0] = CutText(name, kJamMaxSearchName);
  searchName_[1] = CutText(otherName, kJamMaxSearchName);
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

void JamMessageBase::UpdateHeaderUnderLock(bool deleting) {
  if (headerOffset_ == 0) return;
  if (!LockBase()) {
    lastError_ = kAccessDenied;
    return;
  }
  ErrorCode code = kOk;
  if (deleting) {
    // Read afresh under the lock: another node may have changed the header meanwhile.
    std::array<std::uint8_t, kJamHeaderSize> fixed;
    std::uint16_t got = 0;
    ShareSeek(&jhr_, headerOffset_);
    code = ShareRead(&jhr_, fixed.data(), kJamHeaderSize, &got);
    if (code == kOk && got < kJamHeaderSize) code = kShortRead;
    const std::uint32_t attribute = GetLe32(&fixed[kJamHdrAttribute]);
    if (code == kOk && (attribute & kJamAttrDeleted) == 0) {
      PutLe32(&fixed[kJamHdrAttribute], attribute | kJamAttrDeleted);
      ShareSeek(&jhr_, headerOffset_);
      code = ShareWrite(&jhr_, fixed.data(), kJamHeaderSize);
      if (code == kOk) {
        const std::uint32_t active = Info(kJamInfoActiveMsgs);
        if (active > 0) SetInfo(kJamInfoActiveMsgs, active - 1);
        SetInfo(kJamInfoModCounter, Info(kJamInfoModCounter) + 1);
      }
    }
    if (code == kOk) SetAttribute(kJamAttrDeleted, true);
  } else {
    ShareSeek(&jhr_, headerOffset_);
    code = ShareWrite(&jhr_, header_.data(), kJamHeaderSize);
    if (code == kOk) SetInfo(kJamInfoModCounter, Info(kJamInfoModCounter) + 1);
  }
  if (code != kOk) lastError_ = code;
  (void)UnlockBase();
}

void JamMessageBase::RewriteHeader() { UpdateHeaderUnderLock(false); }

void JamMessageBase::DeleteMessage() { UpdateHeaderUnderLock(true); }

std::int32_t JamMessageBase::CountMessages() {
  return static_cast<std::int32_t>(Info(kJamInfoActiveMsgs));
}

std::int32_t JamMessageBase::GetLastRead(std::int32_t user) {
  SharedFile file;
  ShareAssign(&file, basePath_ + ".JLR");
  if (ShareReset(&file, kJamLastReadSize, kFileModeReadOnly) != kOk) return 0;
  std::int64_t record = 0;
  std::array<std::uint8_t, kJamLastReadSize> bytes;
  bool found = false;
  const ErrorCode code = FindLastRead(&file, user, &record, bytes.data(), &found);
  (void)ShareClose(&file);
  if (code != kOk || !found) return 0;
  return static_cast<std::int32_t>(GetLe32(&bytes[kJamLrHighRead]));
}

void JamMessageBase::SetLastRead(std::int32_t user, std::int32_t number) {
  if (!LockBase()) {
    lastError_ = kAccessDenied;
    return;
  }
  const std::string name = basePath_ + ".JLR";
  SharedFile file;
  ShareAssign(&file, name);
  ErrorCode code = FileExists(name) ? ShareReset(&file, kJamLastReadSize, kFileModeShared)
                                    : ShareRewrite(&file, kJamLastReadSize);
  std::int64_t record = 0;
  std::array<std::uint8_t, kJamLastReadSize> bytes{};
  bool found = false;
  if (code == kOk) code = FindLastRead(&file, user, &record, bytes.data(), &found);
  if (code == kOk) {
    if (!found) {
      PutLe32(&bytes[kJamLrUserCrc], 0);
      PutLe32(&bytes[kJamLrUserId], static_cast<std::uint32_t>(user));
      PutLe32(&bytes[kJamLrLastRead], static_cast<std::uint32_t>(number));
    }
    PutLe32(&bytes[kJamLrHighRead], static_cast<std::uint32_t>(number));
    ShareSeek(&file, record);
    code = ShareWrite(&file, bytes.data(), 1);
    if (code == kOk) FlushFile(file);
  }
  const ErrorCode closed = ShareClose(&file);
  if (code == kOk) code = closed;
  if (code != kOk) lastError_ = code;
  (void)UnlockBase();
}

}  // namespace zok
