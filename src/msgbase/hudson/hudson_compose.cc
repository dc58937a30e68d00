#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "msgbase/hudson/hudson_message_base.h"
#include "support/text.h"

namespace zok {

namespace {

constexpr char kBlank[] = "* Blank *";

}  // namespace

// --- Composing ------------------------------------------------------------------

void HudsonMessageBase::SetDest(const NetAddress& address) {
  header_[hudson::kHdrDestZone] = static_cast<std::uint8_t>(address.zone);
  PutLe16(&header_[hudson::kHdrDestNet], address.net);
  PutLe16(&header_[hudson::kHdrDestNode], address.node);
  destPoint_ = address.point;
  if (address.point != 0)
    AppendLine(kControlChar + std::string("TOPT ") + LongToText(address.point));
}

void HudsonMessageBase::SetOrig(const NetAddress& address) {
  header_[hudson::kHdrOrigZone] = static_cast<std::uint8_t>(address.zone);
  PutLe16(&header_[hudson::kHdrOrigNet], address.net);
  PutLe16(&header_[hudson::kHdrOrigNode], address.node);
  origPoint_ = address.point;
  if (address.point != 0)
    AppendLine(kControlChar + std::string("FMPT ") + LongToText(address.point));
}

void HudsonMessageBase::SetFrom(std::string_view name) {
  hudson::PutFieldText(&header_[hudson::kHdrFrom], name, hudson::kNameChars);
}

void HudsonMessageBase::SetTo(std::string_view name) {
  hudson::PutFieldText(&header_[hudson::kHdrTo], name, hudson::kNameChars);
}

void HudsonMessageBase::SetSubject(std::string_view subject) {
  hudson::PutFieldText(&header_[hudson::kHdrSubject], subject, hudson::kSubjectChars);
}

void HudsonMessageBase::SetCost(std::uint16_t cost) { PutLe16(&header_[hudson::kHdrCost], cost); }

void HudsonMessageBase::SetReplyTo(std::int32_t number) {
  PutLe16(&header_[hudson::kHdrReplyTo], static_cast<std::uint16_t>(number));
}

void HudsonMessageBase::SetNextReply(std::int32_t number) {
  PutLe16(&header_[hudson::kHdrNextReply], static_cast<std::uint16_t>(number));
}

void HudsonMessageBase::SetDate(std::string_view date) {
  std::string text = PadLeft(date, '0', static_cast<int>(hudson::kDateChars));
  text[2] = '-';
  text[5] = '-';
  hudson::PutFieldText(&header_[hudson::kHdrDate], text, hudson::kDateChars);
}

void HudsonMessageBase::SetTime(std::string_view time) {
  std::string text = PadLeft(time, '0', static_cast<int>(hudson::kTimeChars));
  text[2] = ':';
  hudson::PutFieldText(&header_[hudson::kHdrTime], text, hudson::kTimeChars);
}

void HudsonMessageBase::SetMsgAttr(std::uint8_t bit, bool on) {
  if (on) {
    header_[hudson::kHdrMsgAttr] |= bit;
  } else {
    header_[hudson::kHdrMsgAttr] &= static_cast<std::uint8_t>(~bit);
  }
}

void HudsonMessageBase::SetNetAttr(std::uint8_t bit, bool on) {
  if (on) {
    header_[hudson::kHdrNetAttr] |= bit;
  } else {
    header_[hudson::kHdrNetAttr] &= static_cast<std::uint8_t>(~bit);
  }
}

void HudsonMessageBase::SetLocal(bool on) { SetMsgAttr(hudson::kMsgAttrLocal, on); }
void HudsonMessageBase::SetReceived(bool on) { SetMsgAttr(hudson::kMsgAttrReceived, on); }
void HudsonMessageBase::SetPrivate(bool on) { SetMsgAttr(hudson::kMsgAttrPrivate, on); }
void HudsonMessageBase::SetCrash(bool on) { SetNetAttr(hudson::kNetAttrCrash, on); }
void HudsonMessageBase::SetKillSent(bool on) { SetNetAttr(hudson::kNetAttrKillSent, on); }
void HudsonMessageBase::SetSent(bool on) { SetNetAttr(hudson::kNetAttrSent, on); }
void HudsonMessageBase::SetFileAttach(bool on) { SetNetAttr(hudson::kNetAttrFileAttach, on); }
void HudsonMessageBase::SetReceiptRequest(bool on) {
  SetNetAttr(hudson::kNetAttrReceiptRequest, on);
}
void HudsonMessageBase::SetAuditRequest(bool on) { SetNetAttr(hudson::kNetAttrAuditRequest, on); }
void HudsonMessageBase::SetReturnReceipt(bool on) { SetNetAttr(hudson::kNetAttrReturnReceipt, on); }
void HudsonMessageBase::SetFileRequest(bool on) { SetNetAttr(hudson::kNetAttrFileRequest, on); }

void HudsonMessageBase::SetMailType(std::uint8_t type) { mailType_ = type; }

void HudsonMessageBase::SetOutbound(bool on) { outbound_ = on; }

void HudsonMessageBase::BeginMessage() {
  textBlock_ = 1;
  textPos_ = 0;
  textOverflow_ = false;
  // The unused tail of the last block reaches the file too; it should not carry a
  // message read or composed before.
  std::memset(textBuffer_.get(), 0, hudson::kTextBufferBlocks * hudson::kTextBlockSize);
  header_.fill(0);
  outbound_ = false;
  hudson::PutFieldText(&header_[hudson::kHdrTime], "00:00", hudson::kTimeChars);
  hudson::PutFieldText(&header_[hudson::kHdrDate], "00-00-00", hudson::kDateChars);
  hudson::PutFieldText(&header_[hudson::kHdrTo], kBlank, hudson::kNameChars);
  hudson::PutFieldText(&header_[hudson::kHdrFrom], kBlank, hudson::kNameChars);
  hudson::PutFieldText(&header_[hudson::kHdrSubject], kBlank, hudson::kSubjectChars);
  lastWasCR_ = true;
}

void HudsonMessageBase::AppendChar(char c) {
  if (textPos_ >= hudson::kTextBlockChars) {
    if (textBlock_ >= hudson::kTextBufferBlocks) {
      // No block left: the character is dropped and WriteMessage refuses the message.
      textOverflow_ = true;
      return;
    }
    Block(textBlock_)[0] = static_cast<std::uint8_t>(hudson::kTextBlockChars);
    ++textBlock_;
    textPos_ = 0;
  }
  if (textBlock_ < 1 || textBlock_ > hudson::kTextBufferBlocks) {
    textOverflow_ = true;
    return;
  }
  if (c == '\r') {
    lastWasCR_ = true;
  } else if (c != '\n' && c != kSoftCr) {
    lastWasCR_ = false;
  }
  ++textPos_;
  Block(textBlock_)[textPos_] = static_cast<std::uint8_t>(c);
}

// --- Storing --------------------------------------------------------------------

ErrorCode HudsonMessageBase::WriteMessage() {
  ErrorCode error = kOk;
  if (!msgTextFile_.IsOpen()) {
    error = kInvalidHandle;
  } else if (textRecordsSeen_ > hudson::kMaxTextRecords) {
    error = kHudsonTextFileFull;
  }
  if (!lastWasCR_) AppendChar('\r');
  if (error == kOk && textOverflow_) error = kHudsonTextTooLong;
  if (error == kOk && !BoardIsValid()) error = kHudsonBadBoard;

  // A reader left behind by BeginTextRead or SetTextPos is no composing position.
  if (textBlock_ < 1 || textBlock_ > hudson::kTextBufferBlocks ||
      textPos_ > hudson::kTextBlockChars) {
    textOverflow_ = true;
  } else {
    Block(textBlock_)[0] = static_cast<std::uint8_t>(textPos_);
  }
  if (error == kOk && textOverflow_) error = kHudsonTextTooLong;
  PutLe16(&header_[hudson::kHdrNumRecs], textBlock_);
  switch (mailType_) {
    case kMailLocal:
      SetMsgAttr(hudson::kMsgAttrNetPending | hudson::kMsgAttrNetmail | hudson::kMsgAttrEchoPending,
                 false);
      break;
    case kMailEcho:
      SetMsgAttr(hudson::kMsgAttrNetPending | hudson::kMsgAttrNetmail, false);
      if (outbound_) SetMsgAttr(hudson::kMsgAttrEchoPending, true);
      break;
    case kMailNet:
      SetMsgAttr(hudson::kMsgAttrEchoPending, false);
      SetMsgAttr(hudson::kMsgAttrNetmail, true);
      if (outbound_) SetMsgAttr(hudson::kMsgAttrNetPending, true);
      break;
    default:
      break;
  }
  header_[hudson::kHdrBoard] = static_cast<std::uint8_t>(board_);

  const bool heldLock = locked_;
  if (error == kOk && !heldLock && !LockBase()) error = kHudsonLockFailed;
  if (error != kOk) return error;

  const std::array<std::uint8_t, hudson::kInfoSize> infoBefore = info_;
  std::uint16_t headerIndex = 0;
  FileEnds ends{};
  error = ReachEnds(&ends);
  const bool reachedEnds = error == kOk;
  if (reachedEnds) {
    for (SharedFile* file : {&indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_}) {
      ShareSeek(file, ends.records.EndOf(file));
    }
    error = WriteRecords(&ends, &headerIndex);
  }
  // The info record counts the message, so it is written only once the records it
  // counts are on the disk: a power cut in between leaves a whole message the counters
  // do not count yet (the next repair adopts it), never counters ahead of the records.
  // Other nodes see no difference under the lock; a reader without it sees the message
  // only whole.
  for (SharedFile* file : {&msgTextFile_, &headerFile_, &toIndexFile_, &indexFile_}) {
    if (error == kOk) error = FlushFile(*file);
  }
  // The info record goes last, while the lock is still ours. When it cannot be written
  // the old one is put back as well as it can be, and the records go with it below.
  if (error == kOk && !heldLock && WriteInfo(info_) != kOk) {
    (void)WriteInfo(infoBefore);
    error = kHudsonLockFailed;
  }
  if (error != kOk) {
    asLeft_.Forget();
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
  if (heldLock) {
    // Our counters reach the file only with the caller's UnlockBase.
    asLeft_.Forget();
  } else {
    // Every record went at the end of its file, so each file now ends where we stopped.
    std::vector<std::int64_t> bytes;
    for (const SharedFile* file : FilesInAskOrder()) {
      bytes.push_back(file->position * file->recordSize);
    }
    asLeft_.Note(std::move(bytes), info_);
    const ErrorCode unlocked = UnlockRange(infoFile_, hudson::kLockOffset, hudson::kLockLength);
    locked_ = false;
    if (unlocked != kOk) {
      asLeft_.Forget();
      return kHudsonLockFailed;
    }
  }
  // The message is written only once it is committed: a failed commit is a failed write.
  // With the lock held by the caller, the info record reaches the file at its UnlockBase.
  if (!heldLock) {
    if (const ErrorCode code = FlushFile(infoFile_); code != kOk) {
      asLeft_.Forget();
      return code;
    }
  }
  currentPos_ = headerIndex;
  textRecordsSeen_ = msgTextFile_.position;
  return kOk;
}

std::array<SharedFile*, 5> HudsonMessageBase::FilesInAskOrder() {
  return {&infoFile_, &headerFile_, &msgTextFile_, &indexFile_, &toIndexFile_};
}

ErrorCode HudsonMessageBase::ReachEnds(FileEnds* ends) {
  // Our lock guards nothing once MSGINFO.BBS under its name is another file, and records
  // appended to a file no name leads to reach no reader: before anything is written,
  // every name must still lead to the file we hold.
  const std::array<SharedFile*, 5> files = FilesInAskOrder();
  std::vector<std::int64_t> bytes;
  if (const ErrorCode code =
          SizesThroughNames({files[0], files[1], files[2], files[3], files[4]}, &bytes);
      code != kOk) {
    return code;
  }
  // Header, index, to-index, text.
  const RecordBytes records{bytes[1], bytes[3], bytes[4], bytes[2]};
  // A writer that died since we last looked must not leave us appending behind it. When
  // the base is exactly as our last message left it, nobody wrote since: no record need
  // be read to know that.
  if (!asLeft_.Unchanged(bytes, info_) && ShowsUnfinishedAppend(records)) {
    if (const ErrorCode code = RepairFiles(); code != kOk) return code;
    // Cut back, the files end elsewhere now: this rare path asks their sizes again.
    return ends->records.Take({&indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_});
  }
  // The sizes asked under the lock are where the records go; a torn text record is
  // written over.
  for (std::size_t k = 1; k < files.size(); ++k) {
    ends->records.Note(files[k], bytes[k] / files[k]->recordSize);
  }
  return kOk;
}

void HudsonMessageBase::CutBackTo(const FileEnds& ends) {
  ends.records.CutBack();
  if (ends.exportName.empty()) return;
  // An export entry would send the mail processor to a record that is not this message.
  (void)CutFileBack(ends.exportName, std::max<std::int64_t>(ends.exportSize, 0));
}

ErrorCode HudsonMessageBase::WriteRecords(FileEnds* ends, std::uint16_t* headerIndex) {
  // Checked again under the lock: another node may have filled the base meanwhile, and
  // neither the first text record nor the record index nor the number may pass 16 bits
  // (65535 would read as a deleted message).
  if (msgTextFile_.position > hudson::kMaxTextRecords) return kHudsonTextFileFull;
  if (headerFile_.position > std::numeric_limits<std::uint16_t>::max() ||
      GetLe16(&info_[hudson::kInfoHighMsg]) >= hudson::kDeletedMsgNum - 1) {
    return kHudsonBaseFull;
  }
  PutLe16(&header_[hudson::kHdrStartRec], static_cast<std::uint16_t>(msgTextFile_.position));
  *headerIndex = static_cast<std::uint16_t>(headerFile_.position);
  const auto number = static_cast<std::uint16_t>(GetLe16(&info_[hudson::kInfoHighMsg]) + 1);
  PutLe16(&info_[hudson::kInfoHighMsg], number);
  PutLe16(&header_[hudson::kHdrMsgNum], number);
  PutLe16(&info_[hudson::kInfoActive],
          static_cast<std::uint16_t>(GetLe16(&info_[hudson::kInfoActive]) + 1));
  std::uint8_t* boardCount = &info_[hudson::kInfoBoardActive + hudson::BoardWord(board_)];
  PutLe16(boardCount, static_cast<std::uint16_t>(GetLe16(boardCount) + 1));

  // The text first, the index entry last: a writer stopped part-way leaves at worst text
  // no header reaches, or a header no index entry shows, never a header pointing at
  // text the next writer will put there.
  ErrorCode error = ShareWrite(&msgTextFile_, textBuffer_.get(), textBlock_);
  if (error == kOk) error = ShareWrite(&headerFile_, header_.data(), 1);
  if (error == kOk) error = ShareWrite(&toIndexFile_, &header_[hudson::kHdrTo], 1);
  if (error == kOk) {
    std::array<std::uint8_t, hudson::kIndexSize> entry{};
    PutLe16(&entry[hudson::kIdxMsgNum], number);
    entry[hudson::kIdxBoard] = header_[hudson::kHdrBoard];
    error = ShareWrite(&indexFile_, entry.data(), 1);
  }
  if (error == kOk && outbound_ && (mailType_ == kMailEcho || mailType_ == kMailNet)) {
    const char* exportFile =
        mailType_ == kMailEcho ? hudson::kEchoMailFileName : hudson::kNetMailFileName;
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
  ErrorCode error = FileExists(name) ? ShareReset(&file, hudson::kExportEntrySize, kFileModeShared)
                                     : ShareRewrite(&file, hudson::kExportEntrySize);
  if (error != kOk) return error;
  error = ShareSeekEnd(&file);
  if (error == kOk) {
    std::array<std::uint8_t, hudson::kExportEntrySize> entry{};
    PutLe16(entry.data(), value);
    error = ShareWrite(&file, entry.data(), 1);
  }
  return FirstFailure(error, ShareClose(&file));
}

}  // namespace zok
