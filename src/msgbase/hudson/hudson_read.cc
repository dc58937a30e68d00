/*
 * Reads one Hudson message back from the open base. ReadHeader copies the header record at the
 * current position into header_, and the field getters and most Is* tests decode that copy.
 * BeginTextRead loads the message's text blocks into textBuffer_ and sets a block-and-character
 * cursor on the first character. ReadChar advances that cursor, ReadLine builds wrapped lines from
 * it, and GetTextPos/SetTextPos save and restore it as one 32-bit value. After each SetMessagePos,
 * ReadHeader must run before the getters show the new record.
 */
#include <algorithm>

#include "msgbase/hudson/hudson_message_base.h"
#include "support/text.h"

namespace zok {

namespace {

// A text position is the block in the high 16 bits and the character in the low ones.
constexpr int kTextPosBlockShift = 16;

}  // namespace

// --- Reading --------------------------------------------------------------------

void HudsonMessageBase::ReadHeader() {
  // header_ is replaced only when exactly one whole record came in; on any error it keeps the
  // previous message's fields, and the error stays in lastError_.
  lastError_ = SeekFilesToRecord(currentPos_);
  if (lastError_ == kOk) {
    std::array<std::uint8_t, hudson::kHeaderSize> record{};
    std::uint16_t got = 0;
    lastError_ = ShareRead(&headerFile_, record.data(), 1, &got);
    if (lastError_ == kOk && got != 1) lastError_ = kShortRead;
    if (lastError_ == kOk) header_ = record;
  }
  // Nothing in this file sets the point numbers from the record, so GetOrig and GetDest give point
  // 0 after every ReadHeader.
  origPoint_ = 0;
  destPoint_ = 0;
}

void HudsonMessageBase::BeginTextRead() {
  // The cursor is 1-based: block 1, character 1, because byte 0 of each block holds its character
  // count.
  textBlock_ = 1;
  textPos_ = 1;
  textEnd_ = false;
  textBlocksRead_ = 0;
  lastLineWrapped_ = false;
  lastError_ = kOk;
  // With no text file, textBlocksRead_ stays 0, so the first ReadChar reports end of text.
  if (!msgTextFile_.IsOpen()) {
    lastError_ = kHudsonTextSeekFailed;
    return;
  }
  // A header claiming 3 records reads 3; one claiming more than kTextBufferBlocks reads only
  // kTextBufferBlocks, and the blocks past them are never seen.
  const auto wanted = static_cast<std::uint16_t>(
      std::min<std::size_t>(GetLe16(&header_[hudson::kHdrNumRecs]), hudson::kTextBufferBlocks));
  ShareSeek(&msgTextFile_, GetLe16(&header_[hudson::kHdrStartRec]));
  std::uint16_t got = 0;
  lastError_ = ShareRead(&msgTextFile_, textBuffer_.get(), wanted, &got);
  if (lastError_ != kOk) return;
  // A short read keeps the blocks that did come in for the reader, while lastError_ reports
  // kHudsonTextShort.
  textBlocksRead_ = got;
  if (got < wanted) lastError_ = kHudsonTextShort;
}

char HudsonMessageBase::ReadChar() {
  // Character 0 is taken as character 1.
  if (textPos_ == 0) textPos_ = 1;
  while (!textEnd_) {
    // Block 0, or a block past those loaded, ends the text; textEnd_ then stays set until
    // SetTextPos or BeginTextRead clears it.
    if (textBlock_ < 1 || textBlock_ > textBlocksRead_) {
      textEnd_ = true;
      break;
    }
    const std::uint8_t* block = Block(textBlock_);
    // Characters sit at 1..count. With a count of 255, character 256 moves on to character 1 of
    // the next block, and a block whose count is 0 is passed over.
    if (textPos_ > block[0]) {
      ++textBlock_;
      textPos_ = 1;
      continue;
    }
    return static_cast<char>(block[textPos_++]);
  }
  // The result at the end is 0, so only EndOfText tells it apart from a stored zero byte.
  return 0;
}

bool HudsonMessageBase::EndOfText() { return textEnd_; }

std::string HudsonMessageBase::ReadLine(int maxLength) {
  // maxLength is held to 1..kMaxText, so 0 or a negative value gives lines of one character.
  const auto max = static_cast<std::size_t>(std::clamp(maxLength, 1, static_cast<int>(kMaxText)));
  // After a wrapped line, one leading blank of the next line is dropped.
  bool dropBlank = lastLineWrapped_;
  lastLineWrapped_ = false;
  std::string line;
  std::size_t lastBlank = std::string::npos;
  std::int32_t afterLastBlank = 0;
  while (true) {
    const std::int32_t before = GetTextPos();
    const char c = ReadChar();
    // A carriage return ends the line and is not part of it; at end of text, whatever was gathered
    // comes back, possibly empty.
    if (textEnd_ || c == '\r') return line;
    if (c == '\n' || c == kSoftCr) continue;
    if (dropBlank) {
      dropBlank = false;
      if (c == ' ') continue;
    }
    // The full check runs only when one more visible character arrives, so a line of exactly max
    // characters that ends at a carriage return is not marked wrapped.
    if (line.size() == max) {
      // The line is full and goes on: cut it after its last blank and read on from
      // there, or cut it here when it has no blank to break at.
      if (lastBlank != std::string::npos && lastBlank > 0) {
        // lastBlank must be above 0, because a cut at a blank in index 0 would return one blank.
        // Example, max 20: "The quick brown fox " is full when 'j' arrives, all 20 characters
        // stay, and the cursor goes back to 'j'.
        line.resize(lastBlank + 1);
        SetTextPos(afterLastBlank);
      } else {
        // before is the position of the character just read, so that character starts the next
        // line.
        SetTextPos(before);
      }
      lastLineWrapped_ = true;
      return line;
    }
    line.push_back(c);
    if (c == ' ') {
      lastBlank = line.size() - 1;
      // Where the next line would begin if it had to be cut at this blank.
      afterLastBlank = GetTextPos();
    }
  }
}

// Example: block 2, character 5 gives 0x20005.
std::int32_t HudsonMessageBase::GetTextPos() {
  // Packed in unsigned arithmetic: a block of 32768 or more gives a negative position,
  // the one SetTextPos took apart.
  return static_cast<std::int32_t>(std::uint32_t{textBlock_} << kTextPosBlockShift | textPos_);
}

void HudsonMessageBase::SetTextPos(std::int32_t position) {
  const auto packed = static_cast<std::uint32_t>(position);
  // This reverses GetTextPos. textEnd_ is cleared so reading resumes here; if the block lies past
  // those loaded, the next ReadChar ends the text again.
  textBlock_ = static_cast<std::uint16_t>(packed >> kTextPosBlockShift);
  textPos_ = static_cast<std::uint16_t>(packed);
  textEnd_ = false;
}

std::string HudsonMessageBase::GetFrom() {
  return hudson::GetFieldText(&header_[hudson::kHdrFrom], hudson::kNameChars);
}
std::string HudsonMessageBase::GetTo() {
  return hudson::GetFieldText(&header_[hudson::kHdrTo], hudson::kNameChars);
}
std::string HudsonMessageBase::GetSubject() {
  return hudson::GetFieldText(&header_[hudson::kHdrSubject], hudson::kSubjectChars);
}
std::uint16_t HudsonMessageBase::GetCost() { return GetLe16(&header_[hudson::kHdrCost]); }
std::string HudsonMessageBase::GetDate() {
  return hudson::GetFieldText(&header_[hudson::kHdrDate], hudson::kDateChars);
}
std::string HudsonMessageBase::GetTime() {
  return hudson::GetFieldText(&header_[hudson::kHdrTime], hudson::kTimeChars);
}
// These words are widened without sign, so the results range from 0 to 65535 and are never
// negative.
std::int32_t HudsonMessageBase::GetReplyTo() { return GetLe16(&header_[hudson::kHdrReplyTo]); }
std::int32_t HudsonMessageBase::GetNextReply() { return GetLe16(&header_[hudson::kHdrNextReply]); }
std::int32_t HudsonMessageBase::GetMsgNumber() { return GetLe16(&header_[hudson::kHdrMsgNum]); }

void HudsonMessageBase::GetOrig(NetAddress* address) {
  // The zone is one byte of the header, while net and node are little-endian words.
  address->zone = header_[hudson::kHdrOrigZone];
  address->net = GetLe16(&header_[hudson::kHdrOrigNet]);
  address->node = GetLe16(&header_[hudson::kHdrOrigNode]);
  address->point = origPoint_;
}

void HudsonMessageBase::GetDest(NetAddress* address) {
  address->zone = header_[hudson::kHdrDestZone];
  address->net = GetLe16(&header_[hudson::kHdrDestNet]);
  address->node = GetLe16(&header_[hudson::kHdrDestNode]);
  address->point = destPoint_;
}

// Local, received, private and deleted are bits of the message attribute byte; the other flags are
// bits of the net attribute byte.
bool HudsonMessageBase::IsLocal() {
  return (header_[hudson::kHdrMsgAttr] & hudson::kMsgAttrLocal) != 0;
}
bool HudsonMessageBase::IsCrash() {
  return (header_[hudson::kHdrNetAttr] & hudson::kNetAttrCrash) != 0;
}
bool HudsonMessageBase::IsKillSent() {
  return (header_[hudson::kHdrNetAttr] & hudson::kNetAttrKillSent) != 0;
}
bool HudsonMessageBase::IsSent() {
  return (header_[hudson::kHdrNetAttr] & hudson::kNetAttrSent) != 0;
}
bool HudsonMessageBase::IsFileAttach() {
  return (header_[hudson::kHdrNetAttr] & hudson::kNetAttrFileAttach) != 0;
}
bool HudsonMessageBase::IsReceiptRequest() {
  return (header_[hudson::kHdrNetAttr] & hudson::kNetAttrReceiptRequest) != 0;
}
bool HudsonMessageBase::IsAuditRequest() {
  return (header_[hudson::kHdrNetAttr] & hudson::kNetAttrAuditRequest) != 0;
}
bool HudsonMessageBase::IsReturnReceipt() {
  return (header_[hudson::kHdrNetAttr] & hudson::kNetAttrReturnReceipt) != 0;
}
bool HudsonMessageBase::IsFileRequest() {
  return (header_[hudson::kHdrNetAttr] & hudson::kNetAttrFileRequest) != 0;
}
bool HudsonMessageBase::IsReceived() {
  return (header_[hudson::kHdrMsgAttr] & hudson::kMsgAttrReceived) != 0;
}
bool HudsonMessageBase::IsPrivate() {
  return (header_[hudson::kHdrMsgAttr] & hudson::kMsgAttrPrivate) != 0;
}
bool HudsonMessageBase::IsDeleted() {
  return (header_[hudson::kHdrMsgAttr] & hudson::kMsgAttrDeleted) != 0;
}
// This comes from outbound_ on the object, not from the header.
bool HudsonMessageBase::IsOutbound() { return outbound_; }

std::int32_t HudsonMessageBase::GetMessagePos() { return currentPos_; }

void HudsonMessageBase::SetMessagePos(std::int32_t position) {
  // Only the low 16 bits are kept, so 65536 becomes record 0.
  currentPos_ = static_cast<std::uint16_t>(position);
}

std::uint16_t HudsonMessageBase::GetBoard() { return header_[hudson::kHdrBoard]; }

// This is read from info_ as last loaded; ReadHeader does not refresh it.
std::int32_t HudsonMessageBase::GetHighMsgNumber() { return GetLe16(&info_[hudson::kInfoHighMsg]); }

}  // namespace zok
