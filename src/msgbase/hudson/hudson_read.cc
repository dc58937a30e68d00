#include <algorithm>

#include "msgbase/hudson/hudson_message_base.h"
#include "support/text.h"

namespace zok {

using hudson::GetFieldText;
using hudson::GetWord;
using hudson::kDateChars;
using hudson::kHdrBoard;
using hudson::kHdrCost;
using hudson::kHdrDate;
using hudson::kHdrDestNet;
using hudson::kHdrDestNode;
using hudson::kHdrDestZone;
using hudson::kHdrFrom;
using hudson::kHdrMsgAttr;
using hudson::kHdrMsgNum;
using hudson::kHdrNetAttr;
using hudson::kHdrNextReply;
using hudson::kHdrNumRecs;
using hudson::kHdrOrigNet;
using hudson::kHdrOrigNode;
using hudson::kHdrOrigZone;
using hudson::kHdrReplyTo;
using hudson::kHdrStartRec;
using hudson::kHdrSubject;
using hudson::kHdrTime;
using hudson::kHdrTo;
using hudson::kHeaderSize;
using hudson::kInfoHighMsg;
using hudson::kMsgDeleted;
using hudson::kMsgLocal;
using hudson::kMsgPrivate;
using hudson::kMsgReceived;
using hudson::kNameChars;
using hudson::kNetAuditRequest;
using hudson::kNetCrash;
using hudson::kNetFileAttach;
using hudson::kNetFileRequest;
using hudson::kNetKillSent;
using hudson::kNetReceiptRequest;
using hudson::kNetReturnReceipt;
using hudson::kNetSent;
using hudson::kSubjectChars;
using hudson::kTextBufferBlocks;
using hudson::kTimeChars;

namespace {

// A text position is the block in the high 16 bits and the character in the low ones.
constexpr int kTextPosBlockShift = 16;

}  // namespace

// --- Reading --------------------------------------------------------------------

void HudsonMessageBase::ReadHeader() {
  errorCode_ = SeekFilesToRecord(currentPos_);
  if (errorCode_ == kOk) {
    std::array<std::uint8_t, kHeaderSize> record{};
    std::uint16_t got = 0;
    errorCode_ = ShareRead(&headerFile_, record.data(), 1, &got);
    if (errorCode_ == kOk && got != 1) errorCode_ = kShortRead;
    if (errorCode_ == kOk) header_ = record;
  }
  origPoint_ = 0;
  destPoint_ = 0;
}

void HudsonMessageBase::BeginTextRead() {
  textBlock_ = 1;
  textPos_ = 1;
  textEnd_ = false;
  textBlocksRead_ = 0;
  lastLineWrapped_ = false;
  errorCode_ = kOk;
  if (!msgTextFile_.IsOpen()) {
    errorCode_ = kHudsonTextSeekFailed;
    return;
  }
  const auto wanted = static_cast<std::uint16_t>(
      std::min<std::size_t>(GetWord(&header_[kHdrNumRecs]), kTextBufferBlocks));
  ShareSeek(&msgTextFile_, GetWord(&header_[kHdrStartRec]));
  std::uint16_t got = 0;
  errorCode_ = ShareRead(&msgTextFile_, textBuffer_.get(), wanted, &got);
  if (errorCode_ != kOk) return;
  textBlocksRead_ = got;
  if (got < wanted) errorCode_ = kHudsonTextShort;
}

char HudsonMessageBase::ReadChar() {
  if (textPos_ == 0) textPos_ = 1;
  while (!textEnd_) {
    if (textBlock_ < 1 || textBlock_ > textBlocksRead_) {
      textEnd_ = true;
      break;
    }
    const std::uint8_t* block = Block(textBlock_);
    if (textPos_ > block[0]) {
      ++textBlock_;
      textPos_ = 1;
      continue;
    }
    return static_cast<char>(block[textPos_++]);
  }
  return 0;
}

bool HudsonMessageBase::EndOfText() { return textEnd_; }

std::string HudsonMessageBase::ReadLine(int maxLength) {
  const auto max = static_cast<std::size_t>(std::clamp(maxLength, 1, static_cast<int>(kMaxText)));
  bool dropBlank = lastLineWrapped_;
  lastLineWrapped_ = false;
  std::string line;
  std::size_t lastBlank = std::string::npos;
  std::int32_t afterLastBlank = 0;
  while (true) {
    const std::int32_t before = GetTextPos();
    const auto c = static_cast<std::uint8_t>(ReadChar());
    if (textEnd_ || c == 13) return line;
    if (c == 10 || c == 141) continue;
    if (dropBlank) {
      dropBlank = false;
      if (c == ' ') continue;
    }
    if (line.size() == max) {
      // The line is full and goes on: cut it after its last blank and read on from
      // there, or cut it here when it has no blank to break at.
      if (lastBlank != std::string::npos && lastBlank > 0) {
        line.resize(lastBlank + 1);
        SetTextPos(afterLastBlank);
      } else {
        SetTextPos(before);
      }
      lastLineWrapped_ = true;
      return line;
    }
    line.push_back(static_cast<char>(c));
    if (c == ' ') {
      lastBlank = line.size() - 1;
      afterLastBlank = GetTextPos();
    }
  }
}

std::int32_t HudsonMessageBase::GetTextPos() {
  // Packed in unsigned arithmetic: a block of 32768 or more gives a negative position,
  // the one SetTextPos took apart.
  return static_cast<std::int32_t>(std::uint32_t{textBlock_} << kTextPosBlockShift | textPos_);
}

void HudsonMessageBase::SetTextPos(std::int32_t position) {
  const auto packed = static_cast<std::uint32_t>(position);
  textBlock_ = static_cast<std::uint16_t>(packed >> kTextPosBlockShift);
  textPos_ = static_cast<std::uint16_t>(packed);
  textEnd_ = false;
}

std::string HudsonMessageBase::GetFrom() { return GetFieldText(&header_[kHdrFrom], kNameChars); }
std::string HudsonMessageBase::GetTo() { return GetFieldText(&header_[kHdrTo], kNameChars); }
std::string HudsonMessageBase::GetSubject() {
  return GetFieldText(&header_[kHdrSubject], kSubjectChars);
}
std::uint16_t HudsonMessageBase::GetCost() { return GetWord(&header_[kHdrCost]); }
std::string HudsonMessageBase::GetDate() { return GetFieldText(&header_[kHdrDate], kDateChars); }
std::string HudsonMessageBase::GetTime() { return GetFieldText(&header_[kHdrTime], kTimeChars); }
std::int32_t HudsonMessageBase::GetReplyTo() { return GetWord(&header_[kHdrReplyTo]); }
std::int32_t HudsonMessageBase::GetNextReply() { return GetWord(&header_[kHdrNextReply]); }
std::int32_t HudsonMessageBase::GetMsgNumber() { return GetWord(&header_[kHdrMsgNum]); }

void HudsonMessageBase::GetOrig(NetAddress* address) {
  address->zone = header_[kHdrOrigZone];
  address->net = GetWord(&header_[kHdrOrigNet]);
  address->node = GetWord(&header_[kHdrOrigNode]);
  address->point = origPoint_;
}

void HudsonMessageBase::GetDest(NetAddress* address) {
  address->zone = header_[kHdrDestZone];
  address->net = GetWord(&header_[kHdrDestNet]);
  address->node = GetWord(&header_[kHdrDestNode]);
  address->point = destPoint_;
}

bool HudsonMessageBase::IsLocal() { return (header_[kHdrMsgAttr] & kMsgLocal) != 0; }
bool HudsonMessageBase::IsCrash() { return (header_[kHdrNetAttr] & kNetCrash) != 0; }
bool HudsonMessageBase::IsKillSent() { return (header_[kHdrNetAttr] & kNetKillSent) != 0; }
bool HudsonMessageBase::IsSent() { return (header_[kHdrNetAttr] & kNetSent) != 0; }
bool HudsonMessageBase::IsFileAttach() { return (header_[kHdrNetAttr] & kNetFileAttach) != 0; }
bool HudsonMessageBase::IsReceiptRequest() {
  return (header_[kHdrNetAttr] & kNetReceiptRequest) != 0;
}
bool HudsonMessageBase::IsAuditRequest() { return (header_[kHdrNetAttr] & kNetAuditRequest) != 0; }
bool HudsonMessageBase::IsReturnReceipt() {
  return (header_[kHdrNetAttr] & kNetReturnReceipt) != 0;
}
bool HudsonMessageBase::IsFileRequest() { return (header_[kHdrNetAttr] & kNetFileRequest) != 0; }
bool HudsonMessageBase::IsReceived() { return (header_[kHdrMsgAttr] & kMsgReceived) != 0; }
bool HudsonMessageBase::IsPrivate() { return (header_[kHdrMsgAttr] & kMsgPrivate) != 0; }
bool HudsonMessageBase::IsDeleted() { return (header_[kHdrMsgAttr] & kMsgDeleted) != 0; }
bool HudsonMessageBase::IsOutbound() { return outbound_; }

std::int32_t HudsonMessageBase::GetMessagePos() { return currentPos_; }

void HudsonMessageBase::SetMessagePos(std::int32_t position) {
  currentPos_ = static_cast<std::uint16_t>(position & 0xFFFF);
}

std::uint16_t HudsonMessageBase::GetBoard() { return header_[kHdrBoard]; }

std::int32_t HudsonMessageBase::GetHighMsgNumber() { return GetWord(&info_[kInfoHighMsg]); }

}  // namespace zok
