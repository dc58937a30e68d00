#include <algorithm>
#include <cstring>
#include <utility>

#include "msgbase/append_mark.h"
#include "msgbase/jam/jam_message_base.h"
#include "msgbase/jam/name_crc.h"
#include "support/date_time.h"
#include "support/platform.h"
#include "support/text.h"

namespace zok {

namespace {

constexpr std::size_t kMaxPidValue = 40;
constexpr std::size_t kMaxIdValue = 100;
constexpr std::size_t kDateTextSize = 8;
constexpr std::size_t kTimeTextSize = 5;
// A two-digit year from here on is one of the 1900s, below it one of the 2000s.
constexpr std::int32_t kFirstYearOf1900s = 80;
// Whether `length` bytes from `start` of ".JDT" or ".JHR" lie where a 32-bit offset
// reaches.
constexpr bool Addressable(std::int64_t start, std::int64_t length) {
  constexpr std::int64_t kReach = std::int64_t{1} << 32;
  return start < kReach && start + length <= kReach;
}

// `count` characters of `text` from `pos`, or fewer (none) where the text is shorter.
std::string_view Chars(std::string_view text, std::size_t pos,
                       std::size_t count = std::string_view::npos) {
  if (pos >= text.size()) return {};
  return text.substr(pos, count);
}

// A control line's value: colons in front, then blanks at both ends, go.
std::string CleanValue(std::string_view value) { return StripBoth(StripLeading(value, ':'), ' '); }

bool IsAllZero(const NetAddress& a) {
  return a.zone == 0 && a.net == 0 && a.node == 0 && a.point == 0;
}

}  // namespace

void JamMessageBase::SetFrom(std::string_view name) { from_ = CutText(name, jam::kMaxName); }

void JamMessageBase::SetTo(std::string_view name) { to_ = CutText(name, jam::kMaxName); }

void JamMessageBase::SetSubject(std::string_view subject) {
  subject_ = CutText(subject, jam::kMaxSubject);
}

void JamMessageBase::SetCost(std::uint16_t cost) { SetHeader(jam::kHdrCost, cost); }

void JamMessageBase::SetReplyTo(std::int32_t number) {
  SetHeader(jam::kHdrReplyTo, static_cast<std::uint32_t>(number));
}

void JamMessageBase::SetNextReply(std::int32_t number) {
  SetHeader(jam::kHdrReply1st, static_cast<std::uint32_t>(number));
}

void JamMessageBase::SetDate(std::string_view date) { date_ = CutText(date, kDateTextSize); }

void JamMessageBase::SetTime(std::string_view time) { time_ = CutText(time, kTimeTextSize); }

void JamMessageBase::SetAttribute(std::uint32_t bit, bool on) {
  std::uint32_t attribute = Header(jam::kHdrAttribute);
  SetHeader(jam::kHdrAttribute, on ? attribute | bit : attribute & ~bit);
}

void JamMessageBase::BeginMessage() {
  DropOverflowFile();  // left by a composition that was never written
  textError_ = kOk;
  textWindowStart_ = 0;
  textWindowCount_ = 0;  // the buffer now holds composed text, not ".JDT" bytes
  textCursor_ = 0;
  header_.fill(0);
  SetHeader(jam::kHdrMsgIdCrc, jam::kNoCrc);
  SetHeader(jam::kHdrReplyCrc, jam::kNoCrc);
  SetHeader(jam::kHdrPasswordCrc, jam::kNoCrc);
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
  if (textCursor_ - textWindowStart_ >= static_cast<std::int32_t>(jam::kTextBufferSize)) {
    const ErrorCode code = MoveTextToOverflow();
    if (code != kOk) {
      textError_ = code;
      lastError_ = code;
      return;
    }
  }
  const std::int32_t slot = textCursor_ - textWindowStart_;
  // Only a composition begun without BeginMessage lands outside the buffer.
  if (slot < 0 || slot >= static_cast<std::int32_t>(jam::kTextBufferSize)) return;
  text_[static_cast<std::size_t>(slot)] = static_cast<std::uint8_t>(c);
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

void JamMessageBase::AppendControlLine(std::string_view line) {
  std::string_view rest = line.substr(0, std::min(line.size(), kMaxText));
  if (!rest.empty() && rest.front() == kControlChar) rest.remove_prefix(1);
  if (rest.starts_with("PID")) {
    AddSubfield(jam::kSubPid, CutText(CleanValue(Chars(rest, 3)), kMaxPidValue));
  } else if (rest.starts_with("MSGID")) {
    const std::string value = CutText(CleanValue(Chars(rest, 5)), kMaxIdValue);
    SetHeader(jam::kHdrMsgIdCrc, NameCrc(value));
    AddSubfield(jam::kSubMsgId, value);
  } else if (rest.starts_with("INTL") || rest.starts_with("TOPT") || rest.starts_with("FMPT")) {
    // The header carries this addressing already.
  } else if (rest.starts_with("REPLY")) {
    // "REPLY: " - the colon and blank are skipped with the keyword.
    const std::string value = CutText(CleanValue(Chars(rest, 7)), kMaxIdValue);
    SetHeader(jam::kHdrReplyCrc, NameCrc(value));
    AddSubfield(jam::kSubReplyId, value);
  } else if (rest.starts_with("PATH")) {
    AddSubfield(jam::kSubPath, CleanValue(Chars(rest, 4)));
  } else {
    AddSubfield(jam::kSubFtsKludge, StripBoth(rest, ' '));
  }
}

void JamMessageBase::AddSubfield(std::uint16_t id, std::string_view data) {
  const std::size_t used = Header(jam::kHdrSubfieldLen);
  if (used + jam::kSubfieldHeadSize + data.size() >= jam::kSubfieldRoom) return;
  std::uint8_t* p = &header_[jam::kHeaderSize + used];
  PutLe16(p + jam::kSubId, id);
  PutLe16(p + jam::kSubIdHigh, 0);
  PutLe32(p + jam::kSubDatLen, static_cast<std::uint32_t>(data.size()));
  std::memcpy(p + jam::kSubfieldHeadSize, data.data(), data.size());
  SetHeader(jam::kHdrSubfieldLen,
            static_cast<std::uint32_t>(used + jam::kSubfieldHeadSize + data.size()));
}

std::uint32_t JamMessageBase::DateWritten() const {
  DateTimeParts parts;
  const std::int32_t year = TextToLong(Chars(date_, 6, 2));
  parts.year = static_cast<std::int16_t>(year >= kFirstYearOf1900s ? 1900 + year : 2000 + year);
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
  if (Header(jam::kHdrSubfieldLen) >= jam::kSubfieldRoom) return kGeneralFailure;

  std::memcpy(&header_[jam::kHdrSignature], jam::kSignature, jam::kSignatureSize);
  std::uint32_t attribute = Header(jam::kHdrAttribute) & ~jam::kAttrTypeMask;
  switch (mailType_) {
    case kMailLocal:
      attribute |= jam::kAttrTypeLocal;
      break;
    case kMailEcho:
      attribute |= jam::kAttrTypeEcho;
      break;
    case kMailNet:
      attribute |= jam::kAttrTypeNet;
      break;
    default:
      break;
  }
  SetHeader(jam::kHdrAttribute, attribute);
  PutLe16(&header_[jam::kHdrRevision], jam::kRevision);
  SetHeader(jam::kHdrDateProcessed,
            static_cast<std::uint32_t>(PackedToUnix(CurrentPackedDateTime())));
  SetHeader(jam::kHdrDateWritten, DateWritten());

  const bool heldLock = lockDepth_ > 0;
  if (!LockBase()) {
    asLeft_.Forget();
    return kAccessDenied;
  }
  const std::array<std::uint8_t, jam::kInfoSize> infoBefore = info_;
  // The only look at the sizes in the whole message, through the names: a base kept open
  // since an earlier message may have been renamed away or replaced meanwhile, and what
  // we hold open is then no longer what the other nodes write. ".JHR" first: when it was
  // replaced, our lock guards nothing.
  BaseBytes bytes;
  ErrorCode code = SizesThroughNames({&jhr_, &jdt_, &jdx_}, &bytes);
  AppendMark mark;
  // A writer that died half-way must not leave us appending behind its leftovers.
  if (code == kOk) code = TakeEnds(bytes, &mark);
  const bool marked = code == kOk;
  if (code == kOk) code = StoreMessage(mark, &bytes);
  // The info block goes last, while the lock is still ours; a caller holding the lock
  // writes it when it lets go.
  const bool infoTried = code == kOk && !heldLock;
  if (infoTried) code = WriteInfo();
  if (code != kOk) {
    asLeft_.Forget();
    // Nothing of this message may stay for the next writer to append behind, and our
    // raised counters must not reach the file.
    if (marked) mark.CutBack();
    info_ = infoBefore;
    if (infoTried) (void)WriteInfo();
    DropOverflowFile();
    if (heldLock) {
      --lockDepth_;
    } else {
      (void)UnlockRange(jhr_, jam::kLockOffset, jam::kLockLength);
      lockDepth_ = 0;
    }
    return code;
  }
  // Under a lock of our own the info block just written is the one the next lock reads;
  // under the caller's it is the one its unlock writes.
  asLeft_.Note(std::move(bytes), info_);
  // The counters reach the disk with the next commit of ".JHR": the next message's
  // header or the close. Until then the disk shows them one message behind, which the
  // repair sets right; never ahead of the records they count.
  if (infoTried) infoUncommitted_ = true;
  if (heldLock) {
    --lockDepth_;
  } else {
    const ErrorCode unlocked = UnlockRange(jhr_, jam::kLockOffset, jam::kLockLength);
    lockDepth_ = 0;
    if (unlocked != kOk) {
      asLeft_.Forget();
      return kAccessDenied;
    }
  }
  return kOk;
}

ErrorCode JamMessageBase::StoreMessage(const AppendMark& ends, BaseBytes* bytesAfter) {
  // Everything that decides where the message goes is taken under the lock: the ends
  // noted there, which nobody else can move while we hold it.
  const std::int64_t textOffset = ends.EndOf(&jdt_);
  const std::int64_t records = ends.EndOf(&jdx_);
  const std::int32_t number = static_cast<std::int32_t>(BaseNumber() + records);
  const std::int64_t headerOffset = ends.EndOf(&jhr_);
  if (!to_.empty()) AddSubfield(jam::kSubReceiverName, to_);
  if (!from_.empty()) AddSubfield(jam::kSubSenderName, from_);
  if (!subject_.empty()) {
    AddSubfield(IsFileRequest() ? jam::kSubFileRequest : jam::kSubSubject, subject_);
  }
  if (!IsAllZero(dest_)) AddSubfield(jam::kSubDAddress, AddressToText(dest_));
  if (!IsAllZero(orig_)) AddSubfield(jam::kSubOAddress, AddressToText(orig_));
  // Offsets are 32 bits in the header and the index record: a message that would lie
  // beyond them would be found at another message's bytes.
  const std::int64_t headerBytes =
      static_cast<std::int64_t>(jam::kHeaderSize) + Header(jam::kHdrSubfieldLen);
  if (!Addressable(textOffset, textCursor_) || !Addressable(headerOffset, headerBytes)) {
    return kJamBaseFull;
  }
  SetHeader(jam::kHdrTextOffset, static_cast<std::uint32_t>(textOffset));
  SetHeader(jam::kHdrMsgNum, static_cast<std::uint32_t>(number));
  SetHeader(jam::kHdrTextLen, static_cast<std::uint32_t>(textCursor_));

  ErrorCode code = AppendTextToJdt(textOffset);
  if (code != kOk) return code;

  // The header goes in before the index record that points at it. A writer stopped in
  // between then leaves a header no index reaches, which readers never see; the other
  // way round it would leave an index record pointing past the end of ".JHR", where the
  // next writer's header lands under a number that is not its own.
  ShareSeek(&jhr_, headerOffset);
  code = ShareWrite(&jhr_, header_.data(), static_cast<std::uint16_t>(headerBytes));
  if (code != kOk) return code;
  // Durable in the order of meaning: what the index record points at is on the disk
  // before the record, and the record before the counters that count it (the info block,
  // written next). A power cut in between leaves an unfinished append at the ends, which
  // the next writer cuts, never an index record that points at zeros. The commit of
  // ".JHR" also carries the info block the previous message left.
  for (SharedFile* file : {&jdt_, &jhr_}) {
    if (code = FlushFile(*file); code != kOk) return code;
  }
  infoUncommitted_ = false;

  std::array<std::uint8_t, jam::kIndexSize> index;
  PutLe32(&index[jam::kIdxToCrc], NameCrc(to_));
  PutLe32(&index[jam::kIdxHeaderOffset], static_cast<std::uint32_t>(headerOffset));
  // At the end of the last whole record: record k stays the one of number base + k.
  ShareSeek(&jdx_, records);
  code = ShareWrite(&jdx_, index.data(), 1);
  if (code == kOk) code = FlushFile(jdx_);
  if (code != kOk) return code;
  SetInfo(jam::kInfoActiveMsgs, Info(jam::kInfoActiveMsgs) + 1);
  SetInfo(jam::kInfoModCounter, Info(jam::kInfoModCounter) + 1);
  current_ = number;
  headerOffset_ = static_cast<std::uint32_t>(headerOffset);
  *bytesAfter = {headerOffset + headerBytes, textOffset + textCursor_,
                 (records + 1) * static_cast<std::int64_t>(jam::kIndexSize)};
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
      code = ShareRead(&overflow_, text_.data(), jam::kTextBufferSize + 1, &got);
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

}  // namespace zok
