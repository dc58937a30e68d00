#include "msgbase/hudson/hudson_message_base.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/platform.h"
#include "support/text.h"

namespace zok {

using hudson::GetFieldText;
using hudson::GetWord;
using hudson::kBoardCount;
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
using hudson::kHeaderSize;
using hudson::kIdxBoard;
using hudson::kIdxMsgNum;
using hudson::kIndexSize;
using hudson::kIndexWindow;
using hudson::kInfoActive;
using hudson::kInfoBoardActive;
using hudson::kInfoHighMsg;
using hudson::kInfoLowMsg;
using hudson::kInfoSize;
using hudson::kLastReadSize;
using hudson::kLockLength;
using hudson::kLockOffset;
using hudson::kMaxTextRecords;
using hudson::kMsgDeleted;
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
using hudson::kToIndexSize;
using hudson::kToIndexWindow;
using hudson::PutFieldText;
using hudson::PutWord;

namespace {

// Linux paths are longer than DOS ones: the directory keeps up to 124 characters.
constexpr std::size_t kMaxPathChars = 124;
constexpr std::size_t kBoardDigits = 3;

constexpr char kBlank[] = "* Blank *";
constexpr char kDeletedTo[] = "* Deleted *";
constexpr char kReceivedTo[] = "* Received *";

// The bytes of a to-index record holding `text`, the rest zero.
std::array<std::uint8_t, kToIndexSize> ToIndexRecord(std::string_view text) {
  std::array<std::uint8_t, kToIndexSize> record{};
  PutFieldText(record.data(), text, kNameChars);
  return record;
}

ErrorCode FirstFailure(ErrorCode sofar, ErrorCode next) { return sofar != kOk ? sofar : next; }

}  // namespace

std::unique_ptr<HudsonMessageBase> HudsonMessageBase::New() {
  std::unique_ptr<HudsonMessageBase> base(new (std::nothrow) HudsonMessageBase());
  if (base == nullptr || !base->TakeBuffers()) return nullptr;
  return base;
}

std::unique_ptr<MessageBase> MakeHudsonMessageBase() { return HudsonMessageBase::New(); }

bool HudsonMessageBase::TakeBuffers() {
  textBuffer_.reset(new (std::nothrow) std::uint8_t[kTextBufferBlocks * kTextBlockSize]());
  indexWindow_.reset(new (std::nothrow) std::uint8_t[kIndexWindow * kIndexSize]());
  toIndexWindow_.reset(new (std::nothrow) std::uint8_t[kToIndexWindow * kToIndexSize]());
  return textBuffer_ != nullptr && indexWindow_ != nullptr && toIndexWindow_ != nullptr;
}

HudsonMessageBase::~HudsonMessageBase() {
  for (SharedFile* file : {&indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_, &infoFile_}) {
    (void)ShareClose(file);
  }
}

void HudsonMessageBase::SetPath(std::string_view location) {
  board_ = static_cast<std::uint16_t>(TextToLong(location.substr(0, kBoardDigits)));
  path_ = CutText(location.substr(std::min(location.size(), kBoardDigits)), kMaxPathChars);
  AddBackslash(&path_);
  ShareAssign(&indexFile_, path_ + "MSGIDX.BBS");
  ShareAssign(&toIndexFile_, path_ + "MSGTOIDX.BBS");
  ShareAssign(&headerFile_, path_ + "MSGHDR.BBS");
  ShareAssign(&msgTextFile_, path_ + "MSGTXT.BBS");
  ShareAssign(&infoFile_, path_ + "MSGINFO.BBS");
}

ErrorCode HudsonMessageBase::Open() {
  // A board without a count in the info record must not reach the files at all, not
  // even to create a missing base.
  if (!BoardIsValid()) return kHudsonBadBoard;
  ErrorCode error = kOk;
  HudsonFiles status = CheckFiles();
  if (status == HudsonFiles::kMissing) {
    error = Create(100, 100);
    if (error == kOk) status = HudsonFiles::kComplete;
  }
  if (status == HudsonFiles::kDamaged) status = CheckFilesUnderLock();
  if (status == HudsonFiles::kDamaged) error = kHudsonInconsistent;
  if (status == HudsonFiles::kComplete) {
    const struct {
      SharedFile* file;
      std::size_t recordSize;
    } files[] = {{&indexFile_, kIndexSize},
                 {&toIndexFile_, kToIndexSize},
                 {&msgTextFile_, kTextBlockSize},
                 {&headerFile_, kHeaderSize},
                 {&infoFile_, kInfoSize}};
    for (const auto& entry : files) {
      ErrorCode code =
          ShareReset(entry.file, static_cast<std::uint16_t>(entry.recordSize), kFileModeShared);
      if (code != kOk) error = code;
    }
  }
  if (error == kOk) {
    std::uint16_t got = 0;
    ShareSeek(&infoFile_, 0);
    if (ShareRead(&infoFile_, info_.data(), 1, &got) != kOk || got != 1) {
      error = kHudsonInfoUnreadable;
    }
  }
  opened_ = error == kOk;
  if (!opened_) {
    // Whatever did open goes back now; the factory destroys the object next.
    for (SharedFile* file : {&indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_, &infoFile_}) {
      (void)ShareClose(file);
    }
  }
  return error;
}

ErrorCode HudsonMessageBase::Close() {
  if (!opened_) return kOk;
  ErrorCode error = kOk;
  for (SharedFile* file : {&indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_, &infoFile_}) {
    error = FirstFailure(error, ShareClose(file));
  }
  opened_ = false;
  locked_ = false;  // closing the info file let go of its lock
  return error;
}

ErrorCode HudsonMessageBase::Create(std::uint16_t, std::uint16_t) {
  ErrorCode error = kOk;
  const struct {
    SharedFile* file;
    std::size_t recordSize;
  } files[] = {{&indexFile_, kIndexSize},
               {&toIndexFile_, kToIndexSize},
               {&headerFile_, kHeaderSize},
               {&msgTextFile_, kTextBlockSize},
               {&infoFile_, kInfoSize}};
  for (const auto& entry : files) {
    error =
        FirstFailure(error, ShareRewrite(entry.file, static_cast<std::uint16_t>(entry.recordSize)));
  }
  info_.fill(0);
  PutWord(&info_[kInfoLowMsg], 1);
  if (infoFile_.IsOpen()) error = FirstFailure(error, ShareWrite(&infoFile_, info_.data(), 1));
  for (SharedFile* file : {&infoFile_, &indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_}) {
    error = FirstFailure(error, ShareClose(file));
  }
  return error;
}

bool HudsonMessageBase::LockBase() {
  if (locked_) return true;
  if (LockRangeRetry(infoFile_, kLockOffset, kLockLength) != kOk) return false;
  // Other nodes wrote since we last looked: take their counters.
  std::array<std::uint8_t, kInfoSize> fresh{};
  std::uint16_t got = 0;
  ShareSeek(&infoFile_, 0);
  if (ShareRead(&infoFile_, fresh.data(), 1, &got) != kOk || got != 1) {
    (void)UnlockRange(infoFile_, kLockOffset, kLockLength);
    return false;
  }
  info_ = fresh;
  locked_ = true;
  return true;
}

bool HudsonMessageBase::UnlockBase() {
  if (!locked_) return true;
  const ErrorCode written = WriteInfo(info_);
  const ErrorCode unlocked = UnlockRange(infoFile_, kLockOffset, kLockLength);
  locked_ = false;
  return written == kOk && unlocked == kOk;
}

ErrorCode HudsonMessageBase::WriteInfo(const std::array<std::uint8_t, kInfoSize>& info) {
  ShareSeek(&infoFile_, 0);
  return ShareWrite(&infoFile_, info.data(), 1);
}

void HudsonMessageBase::AbandonLock(const std::array<std::uint8_t, kInfoSize>& infoBefore) {
  info_ = infoBefore;
  (void)UnlockRange(infoFile_, kLockOffset, kLockLength);
  locked_ = false;
}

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
  for (SharedFile* file : {&infoFile_, &msgTextFile_, &headerFile_, &toIndexFile_, &indexFile_}) {
    FlushFile(*file);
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
  for (const auto& entry : files) {
    const std::int64_t bytes = entry.end * entry.file->recordSize;
    std::int64_t size = 0;
    if (Platform::Get().Size(entry.file->fd, &size) == kOk && size > bytes) {
      (void)Platform::Get().Truncate(entry.file->fd, bytes);
    }
  }
  if (ends.exportName.empty()) return;
  // An export entry would send the mail processor to a record that is not this message.
  const std::int64_t keep = std::max<std::int64_t>(ends.exportSize, 0);
  if (FileSizeByName(ends.exportName) <= keep) return;
  int fd = -1;
  if (Platform::Get().Open(ends.exportName, OpenMode::kReadWrite, &fd) != kOk) return;
  (void)Platform::Get().Truncate(fd, keep);
  (void)Platform::Get().Close(fd);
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

ErrorCode HudsonMessageBase::SeekFilesToEnd() {
  ErrorCode error = kOk;
  for (SharedFile* file : {&indexFile_, &toIndexFile_, &msgTextFile_, &headerFile_}) {
    error = FirstFailure(error, ShareSeekEnd(file));
  }
  return error;
}

ErrorCode HudsonMessageBase::SeekFilesToRecord(std::uint16_t record) {
  for (SharedFile* file : {&indexFile_, &toIndexFile_, &headerFile_}) {
    if (!file->IsOpen()) return kInvalidHandle;
    ShareSeek(file, record);
  }
  return kOk;
}

HudsonFiles HudsonMessageBase::CheckFiles() {
  HudsonFiles status =
      FileExists(path_ + "MSGINFO.BBS") ? HudsonFiles::kComplete : HudsonFiles::kMissing;
  for (const char* name : {"MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS"}) {
    const bool exists = FileExists(path_ + name);
    if ((status == HudsonFiles::kComplete && !exists) ||
        (status == HudsonFiles::kMissing && exists)) {
      status = HudsonFiles::kDamaged;
    }
  }
  if (status == HudsonFiles::kComplete &&
      FileSizeByName(path_ + "MSGINFO.BBS") != static_cast<std::int32_t>(kInfoSize)) {
    status = HudsonFiles::kDamaged;
  }
  if (status == HudsonFiles::kComplete) {
    const std::int32_t headers = FileSizeByName(path_ + "MSGHDR.BBS") / kHeaderSize;
    if (FileSizeByName(path_ + "MSGIDX.BBS") / static_cast<std::int32_t>(kIndexSize) != headers ||
        FileSizeByName(path_ + "MSGTOIDX.BBS") / static_cast<std::int32_t>(kToIndexSize) !=
            headers) {
      status = HudsonFiles::kDamaged;
    }
  }
  return status;
}

HudsonFiles HudsonMessageBase::CheckFilesUnderLock() {
  if (ShareReset(&infoFile_, kInfoSize, kFileModeShared) != kOk) return HudsonFiles::kDamaged;
  HudsonFiles status = HudsonFiles::kDamaged;
  if (LockRangeRetry(infoFile_, kLockOffset, kLockLength) == kOk) {
    status = CheckFiles();
    (void)UnlockRange(infoFile_, kLockOffset, kLockLength);
  }
  (void)ShareClose(&infoFile_);
  return status;
}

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
  return static_cast<std::int32_t>(textBlock_) * 65536 + textPos_;
}

void HudsonMessageBase::SetTextPos(std::int32_t position) {
  textBlock_ = static_cast<std::uint16_t>((position >> 16) & 0xFFFF);
  textPos_ = static_cast<std::uint16_t>(position & 0xFFFF);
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
