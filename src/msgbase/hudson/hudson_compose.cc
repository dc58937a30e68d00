#include <algorithm>
#include <cstring>

#include "msgbase/hudson/hudson_internal.h"
#include "msgbase/hudson/hudson_message_base.h"
#include "support/text.h"

namespace zok {

using hudson::FirstFailure;
using hudson::GetWord;
using hudson::kDateChars;
using hudson::kDeletedMsgNum;
using hudson::kExportEntrySize;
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
using hudson::kIdxBoard;
using hudson::kIdxMsgNum;
using hudson::kIndexSize;
using hudson::kInfoActive;
using hudson::kInfoBoardActive;
using hudson::kInfoHighMsg;
using hudson::kInfoSize;
using hudson::kLockLength;
using hudson::kLockOffset;
using hudson::kMaxTextRecords;
using hudson::kMsgEchoPending;
using hudson::kMsgLocal;
using hudson::kMsgNetmail;
using hudson::kMsgNetPending;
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
using hudson::kTextBlockChars;
using hudson::kTextBlockSize;
using hudson::kTextBufferBlocks;
using hudson::kTimeChars;
using hudson::PutFieldText;
using hudson::PutWord;

namespace {

constexpr char kBlank[] = "* Blank *";

}  // namespace

// --- Composing ------------------------------------------------------------------

void HudsonMessageBase::SetDest(const NetAddress& address) {
  header_[kHdrDestZone] = static_cast<std::uint8_t>(address.zone & 0xFF);
  PutWord(&header_[kHdrDestNet], address.net);
  PutWord(&header_[kHdrDestNode], address.node);
  destPoint_ = address.point;
  if (address.point != 0) AppendLine("\x01TOPT " + LongToText(address.point));
}

void HudsonMessageBase::SetOrig(const NetAddress& address) {
  header_[kHdrOrigZone] = static_cast<std::uint8_t>(address.zone & 0xFF);
  PutWord(&header_[kHdrOrigNet], address.net);
  PutWord(&header_[kHdrOrigNode], address.node);
  origPoint_ = address.point;
  if (address.point != 0)
    AppendLine(
        "\x01"
        "FMPT " +
        LongToText(address.point));
}

void HudsonMessageBase::SetFrom(std::string_view name) {
  PutFieldText(&header_[kHdrFrom], name, kNameChars);
}

void HudsonMessageBase::SetTo(std::string_view name) {
  PutFieldText(&header_[kHdrTo], name, kNameChars);
}

void HudsonMessageBase::SetSubject(std::string_view subject) {
  PutFieldText(&header_[kHdrSubject], subject, kSubjectChars);
}

void HudsonMessageBase::SetCost(std::uint16_t cost) { PutWord(&header_[kHdrCost], cost); }

void HudsonMessageBase::SetReplyTo(std::int32_t number) {
  PutWord(&header_[kHdrReplyTo], static_cast<std::uint16_t>(number & 0xFFFF));
}

void HudsonMessageBase::SetNextReply(std::int32_t number) {
  PutWord(&header_[kHdrNextReply], static_cast<std::uint16_t>(number & 0xFFFF));
}

void HudsonMessageBase::SetDate(std::string_view date) {
  std::string text = PadLeft(date, '0', static_cast<int>(kDateChars));
  text[2] = '-';
  text[5] = '-';
  PutFieldText(&header_[kHdrDate], text, kDateChars);
}

void HudsonMessageBase::SetTime(std::string_view time) {
  std::string text = PadLeft(time, '0', static_cast<int>(kTimeChars));
  text[2] = ':';
  PutFieldText(&header_[kHdrTime], text, kTimeChars);
}

void HudsonMessageBase::SetMsgAttr(std::uint8_t bit, bool on) {
  if (on) {
    header_[kHdrMsgAttr] |= bit;
  } else {
    header_[kHdrMsgAttr] &= static_cast<std::uint8_t>(~bit);
  }
}

void HudsonMessageBase::SetNetAttr(std::uint8_t bit, bool on) {
  if (on) {
    header_[kHdrNetAttr] |= bit;
  } else {
    header_[kHdrNetAttr] &= static_cast<std::uint8_t>(~bit);
  }
}

void HudsonMessageBase::SetLocal(bool on) { SetMsgAttr(kMsgLocal, on); }
void HudsonMessageBase::SetReceived(bool on) { SetMsgAttr(kMsgReceived, on); }
void HudsonMessageBase::SetPrivate(bool on) { SetMsgAttr(kMsgPrivate, on); }
void HudsonMessageBase::SetCrash(bool on) { SetNetAttr(kNetCrash, on); }
void HudsonMessageBase::SetKillSent(bool on) { SetNetAttr(kNetKillSent, on); }
void HudsonMessageBase::SetSent(bool on) { SetNetAttr(kNetSent, on); }
void HudsonMessageBase::SetFileAttach(bool on) { SetNetAttr(kNetFileAttach, on); }
void HudsonMessageBase::SetReceiptRequest(bool on) { SetNetAttr(kNetReceiptRequest, on); }
void HudsonMessageBase::SetAuditRequest(bool on) { SetNetAttr(kNetAuditRequest, on); }
void HudsonMessageBase::SetReturnReceipt(bool on) { SetNetAttr(kNetReturnReceipt, on); }
void HudsonMessageBase::SetFileRequest(bool on) { SetNetAttr(kNetFileRequest, on); }

void HudsonMessageBase::SetMailType(std::uint8_t type) { mailType_ = type; }

void HudsonMessageBase::SetOutbound(bool on) { outbound_ = on; }

void HudsonMessageBase::BeginMessage() {
  textBlock_ = 1;
  textPos_ = 0;
  textOverflow_ = false;
  // The unused tail of the last block reaches the file too; it should not carry a
  // message read or composed before.
  std::memset(textBuffer_.get(), 0, kTextBufferBlocks * kTextBlockSize);
  header_.fill(0);
  outbound_ = false;
  PutFieldText(&header_[kHdrTime], "00:00", kTimeChars);
  PutFieldText(&header_[kHdrDate], "00-00-00", kDateChars);
  PutFieldText(&header_[kHdrTo], kBlank, kNameChars);
  PutFieldText(&header_[kHdrFrom], kBlank, kNameChars);
  PutFieldText(&header_[kHdrSubject], kBlank, kSubjectChars);
  lastWasCR_ = true;
}

void HudsonMessageBase::AppendChar(char c) {
  if (textPos_ >= kTextBlockChars) {
    if (textBlock_ >= kTextBufferBlocks) {
      // No block left: the character is dropped and WriteMessage refuses the message.
      textOverflow_ = true;
      return;
    }
    Block(textBlock_)[0] = static_cast<std::uint8_t>(kTextBlockChars);
    ++textBlock_;
    textPos_ = 0;
  }
  if (textBlock_ < 1 || textBlock_ > kTextBufferBlocks) {
    textOverflow_ = true;
    return;
  }
  const auto byte = static_cast<std::uint8_t>(c);
  if (byte == 13) {
    lastWasCR_ = true;
  } else if (byte != 10 && byte != 141) {
    lastWasCR_ = false;
  }
  ++textPos_;
  Block(textBlock_)[textPos_] = byte;
}

void HudsonMessageBase::AppendText(std::string_view text) {
  for (char c : text) AppendChar(c);
}

void HudsonMessageBase::AppendLine(std::string_view text) {
  AppendText(text);
  AppendChar('\r');
}

// --- Storing --------------------------------------------------------------------

ErrorCode HudsonMessageBase::WriteMessage() {
  ErrorCode error = kOk;
  std::int64_t textRecords = 0;
  error = ShareFileSize(&msgTextFile_, &textRecords);
  if (error == kOk && textRecords > kMaxTextRecords) error = kHudsonTextFileFull;
  if (!lastWasCR_) AppendChar('\r');
  if (error == kOk && textOverflow_) error = kHudsonTextTooLong;
  if (error == kOk && !BoardIsValid()) error = kHudsonBadBoard;

  // A reader left behind by BeginTextRead or SetTextPos is no composing position.
  if (textBlock_ < 1 || textBlock_ > kTextBufferBlocks || textPos_ > kTextBlockChars) {
    textOverflow_ = true;
  } else {
    Block(textBlock_)[0] = static_cast<std::uint8_t>(textPos_);
  }
  if (error == kOk && textOverflow_) error = kHudsonTextTooLong;
  PutWord(&header_[kHdrNumRecs], textBlock_);
  switch (mailType_) {
    case kMailLocal:
      SetMsgAttr(kMsgNetPending | kMsgNetmail | kMsgEchoPending, false);
      break;
    case kMailEcho:
      SetMsgAttr(kMsgNetPending | kMsgNetmail, false);
      if (outbound_) SetMsgAttr(kMsgEchoPending, true);
      break;
    case kMailNet:
      SetMsgAttr(kMsgEchoPending, false);
      SetMsgAttr(kMsgNetmail, true);
      if (outbound_) SetMsgAttr(kMsgNetPending, true);
      break;
    default:
      break;
  }
  header_[kHdrBoard] = static_cast<std::uint8_t>(board_ & 0xFF);

  const bool heldLock = locked_;
  if (error == kOk && !heldLock && !LockBase()) error = kHudsonLockFailed;
  if (error != kOk) return error;

  const std::array<std::uint8_t, kInfoSize> infoBefore = info_;
  std::uint16_t headerIndex = 0;
  FileEnds ends{};
  error = SeekFilesToEnd();
  const bool reachedEnds = error == kOk;
  if (reachedEnds) {
    ends = CurrentEnds();
    error = WriteRecords(&ends, &headerIndex);
  }
  // The info record goes last, while the lock is still ours. When it cannot be written
  // the old one is put back as well as it can be, and the records go with it below.
  if (error == kOk && !heldLock && WriteInfo(info_) != kOk) {
    (void)WriteInfo(infoBefore);
    error = kHudsonLockFailed;
  }
  if (error != kOk) {
    // A header without its index entry would shift every later message against the
    // parallel files: while we still hold the lock, the files go back to their ends.
    if (reachedEnds) CutBackTo(ends);
    // Our raised counters must not reach the file, and a lock we took must not outlive
    // the failure: the run goes on to report it, and other nodes are waiting.
    if (heldLock) {
      info_ = infoBefore;
    } else {
      AbandonLock(infoBefore);
    }
    return error;
  }
  if (!heldLock) {
    const ErrorCode unlocked = UnlockRange(infoFile_, kLockOffset, kLockLength);
    locked_ = false;
    if (unlocked != kOk) return kHudsonLockFailed;
  }
  // The message is written only once it is committed: a failed commit is a failed write.
  for (SharedFile* file : {&infoFile_, &msgTextFile_, &headerFile_, &toIndexFile_, &indexFile_}) {
    if (const ErrorCode code = FlushFile(*file); code != kOk) return code;
  }
  currentPos_ = headerIndex;
  return kOk;
}

HudsonMessageBase::FileEnds HudsonMessageBase::CurrentEnds() const {
  FileEnds ends;
  ends.index = indexFile_.position;
  ends.toIndex = toIndexFile_.position;
  ends.text = msgTextFile_.position;
  ends.header = headerFile_.position;
  return ends;
}

void HudsonMessageBase::CutBackTo(const FileEnds& ends) {
  const struct {
    SharedFile* file;
    std::int64_t end;
  } files[] = {{&indexFile_, ends.index},
               {&toIndexFile_, ends.toIndex},
               {&msgTextFile_, ends.text},
               {&headerFile_, ends.header}};
  for (const auto& entry : files) (void)ShareCutBack(entry.file, entry.end);
  if (ends.exportName.empty()) return;
  // An export entry would send the mail processor to a record that is not this message.
  (void)CutFileBack(ends.exportName, std::max<std::int64_t>(ends.exportSize, 0));
}

ErrorCode HudsonMessageBase::WriteRecords(FileEnds* ends, std::uint16_t* headerIndex) {
  // Checked again under the lock: another node may have filled the base meanwhile, and
  // neither the first text record nor the record index nor the number may pass 16 bits
  // (65535 would read as a deleted message).
  if (msgTextFile_.position > kMaxTextRecords) return kHudsonTextFileFull;
  if (headerFile_.position > 0xFFFF || GetWord(&info_[kInfoHighMsg]) >= kDeletedMsgNum - 1) {
    return kHudsonBaseFull;
  }
  PutWord(&header_[kHdrStartRec], static_cast<std::uint16_t>(msgTextFile_.position));
  *headerIndex = static_cast<std::uint16_t>(headerFile_.position);
  const auto number = static_cast<std::uint16_t>(GetWord(&info_[kInfoHighMsg]) + 1);
  PutWord(&info_[kInfoHighMsg], number);
  PutWord(&header_[kHdrMsgNum], number);
  PutWord(&info_[kInfoActive], static_cast<std::uint16_t>(GetWord(&info_[kInfoActive]) + 1));
  std::uint8_t* boardCount = &info_[kInfoBoardActive + 2 * (board_ - 1)];
  PutWord(boardCount, static_cast<std::uint16_t>(GetWord(boardCount) + 1));

  ErrorCode error = ShareWrite(&headerFile_, header_.data(), 1);
  if (error == kOk) error = ShareWrite(&toIndexFile_, &header_[kHdrTo], 1);
  if (error == kOk) {
    std::array<std::uint8_t, kIndexSize> entry{};
    PutWord(&entry[kIdxMsgNum], number);
    entry[kIdxBoard] = header_[kHdrBoard];
    error = ShareWrite(&indexFile_, entry.data(), 1);
  }
  if (error == kOk) error = ShareWrite(&msgTextFile_, textBuffer_.get(), textBlock_);
  if (error == kOk && outbound_ && (mailType_ == kMailEcho || mailType_ == kMailNet)) {
    const char* exportFile = mailType_ == kMailEcho ? "ECHOMAIL.BBS" : "NETMAIL.BBS";
    ends->exportName = path_ + exportFile;
    ends->exportSize = FileSizeByName(ends->exportName);
    error = AppendExportEntry(exportFile, *headerIndex);
  }
  return error;
}

ErrorCode HudsonMessageBase::AppendExportEntry(std::string_view fileName, std::uint16_t value) {
  const std::string name = path_ + std::string(fileName);
  SharedFile file;
  ShareAssign(&file, name);
  ErrorCode error = FileExists(name) ? ShareReset(&file, kExportEntrySize, kFileModeShared)
                                     : ShareRewrite(&file, kExportEntrySize);
  if (error != kOk) return error;
  error = ShareSeekEnd(&file);
  if (error == kOk) {
    std::array<std::uint8_t, kExportEntrySize> entry{};
    PutWord(entry.data(), value);
    error = ShareWrite(&file, entry.data(), 1);
  }
  return FirstFailure(error, ShareClose(&file));
}

}  // namespace zok
