#include "msgbase/jam/jam_message_base.h"

#include <cstring>
#include <new>

#include "support/date_time.h"
#include "support/text.h"

namespace zok {

namespace {

// The base files are opened once, without the access-denied retries of ShareReset:
// a file that is denied now is reported to the caller, not waited for.
ErrorCode OpenBaseFile(SharedFile* file, std::uint16_t recordSize, FileOpenMode mode) {
  return ShareResetOnce(file, recordSize, mode);
}

}  // namespace

std::string_view JamErrorText(ErrorCode code) {
  switch (code) {
    case kJamNoMemory:
      return "out of memory";
    case kJamBaseFull:
      return "the message would lie beyond the 4 GiB the base's offsets can address";
    case kJamNotABase:
      return "the header file has no JAM signature";
    case kShortRead:
      return "the header file is shorter than its 1024-byte info block";
    default:
      return {};
  }
}

std::unique_ptr<JamMessageBase> JamMessageBase::New() {
  return std::unique_ptr<JamMessageBase>(new (std::nothrow) JamMessageBase());
}

JamMessageBase::~JamMessageBase() {
  DropOverflowFile();
  (void)CloseFiles();
}

ErrorCode JamMessageBase::CloseFiles() {
  ErrorCode error = kOk;
  for (SharedFile* file : {&jhr_, &jdt_, &jdx_}) error = FirstFailure(error, ShareClose(file));
  return error;
}

void JamMessageBase::SetPath(std::string_view location) {
  basePath_ = CutText(location, jam::kMaxPath);
}

ErrorCode JamMessageBase::ReadInfo() {
  std::array<std::uint8_t, jam::kInfoSize> block;
  ShareSeek(&jhr_, 0);
  std::uint16_t got = 0;
  ErrorCode code = ShareRead(&jhr_, block.data(), jam::kInfoSize, &got);
  if (code != kOk) return code;
  if (got < jam::kInfoSize) return kShortRead;
  info_ = block;
  return kOk;
}

ErrorCode JamMessageBase::Open() { return OpenFiles(kFileModeShared); }

ErrorCode JamMessageBase::OpenToRead() {
  if (const ErrorCode code = Inspect(); code != kOk) return code;
  return OpenFiles(kFileModeReadOnly);
}

ErrorCode JamMessageBase::OpenFiles(FileOpenMode mode) {
  lockDepth_ = 0;
  asLeft_.Forget();
  ShareAssign(&jhr_, basePath_ + jam::kHeaderExtension);
  ShareAssign(&jdt_, basePath_ + jam::kTextExtension);
  ShareAssign(&jdx_, basePath_ + jam::kIndexExtension);
  ErrorCode code = OpenBaseFile(&jhr_, 1, mode);
  if (code == kOk) code = ReadInfo();
  if (code == kOk) code = OpenBaseFile(&jdt_, 1, mode);
  if (code == kOk) code = OpenBaseFile(&jdx_, jam::kIndexSize, mode);
  if (code != kOk) {
    // The factory destroys a base that failed to open without closing it.
    (void)CloseFiles();
    return code;
  }
  indexCacheStart_ = kEmptyWindow;
  indexCacheCount_ = 0;
  textWindowStart_ = kEmptyWindow;
  textWindowCount_ = 0;
  return kOk;
}

ErrorCode JamMessageBase::Inspect() {
  // In the order of Open, so that both answer the same first failure.
  const std::string header = basePath_ + jam::kHeaderExtension;
  const std::int32_t size = FileSizeByName(header);
  if (size < 0) return kFileNotFound;
  std::array<std::uint8_t, jam::kInfoSize> block{};
  if (const ErrorCode code = LoadFile(header, block.data(), jam::kInfoSize); code != kOk) {
    return code;
  }
  if (size < static_cast<std::int32_t>(jam::kInfoSize)) return kShortRead;
  for (const char* extension : {jam::kTextExtension, jam::kIndexExtension}) {
    if (const ErrorCode code = ProbeFile(basePath_ + extension); code != kOk) return code;
  }
  // Open opens every file for writing.
  for (const char* extension : {jam::kHeaderExtension, jam::kTextExtension, jam::kIndexExtension}) {
    if (const ErrorCode code = CheckOpenRights(basePath_ + extension, OpenMode::kReadWrite);
        code != kOk) {
      return code;
    }
  }
  if (std::memcmp(&block[jam::kInfoSignature], jam::kSignature, jam::kSignatureSize) != 0) {
    return kJamNotABase;
  }
  return kOk;
}

ErrorCode JamMessageBase::Close() {
  // The counters of our last message are written but not yet committed.
  const ErrorCode committed = infoUncommitted_ ? FlushFile(jhr_) : kOk;
  infoUncommitted_ = false;
  const ErrorCode error = FirstFailure(committed, CloseFiles());
  asLeft_.Forget();
  lockDepth_ = 0;  // closing ".JHR" gave the lock up with it
  return error;
}

ErrorCode JamMessageBase::Create(std::uint16_t, std::uint16_t) {
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[jam::kInfoSize]());
  if (block == nullptr) return kJamNoMemory;
  std::memcpy(&block[jam::kInfoSignature], jam::kSignature, jam::kSignatureSize);
  PutLe32(&block[jam::kInfoDateCreated],
          static_cast<std::uint32_t>(PackedToUnix(CurrentPackedDateTime())));
  PutLe32(&block[jam::kInfoPasswordCrc], jam::kNoCrc);
  PutLe32(&block[jam::kInfoBaseMsgNum], 1);
  ErrorCode code = SaveFile(basePath_ + jam::kHeaderExtension, block.get(), jam::kInfoSize);
  for (const char* extension :
       {jam::kLastReadExtension, jam::kTextExtension, jam::kIndexExtension}) {
    if (code == kOk) code = SaveFile(basePath_ + extension, nullptr, 0);
  }
  return code;
}

bool JamMessageBase::Exists() { return FileExists(basePath_ + jam::kHeaderExtension); }

bool JamMessageBase::LockBase() {
  if (lockDepth_ == 0) {
    if (LockRangeRetry(jhr_, jam::kLockOffset, jam::kLockLength) != kOk) return false;
    // Another writer may have changed the counters since we last looked.
    if (ReadInfo() != kOk) {
      (void)UnlockRange(jhr_, jam::kLockOffset, jam::kLockLength);
      return false;
    }
  }
  ++lockDepth_;
  return true;
}

bool JamMessageBase::UnlockBase() {
  if (lockDepth_ == 0) return false;
  if (--lockDepth_ > 0) return true;
  const ErrorCode written = WriteInfo();
  const ErrorCode unlocked = UnlockRange(jhr_, jam::kLockOffset, jam::kLockLength);
  // Committed once the lock is free: every write of ours already stands in the file for
  // the next writer, and waiting for the disk need not hold up the other nodes.
  const ErrorCode committed = written == kOk ? FlushFile(jhr_) : kOk;
  if (committed == kOk) infoUncommitted_ = false;
  return written == kOk && committed == kOk && unlocked == kOk;
}

ErrorCode JamMessageBase::WriteInfo() {
  ShareSeek(&jhr_, 0);
  return ShareWrite(&jhr_, info_.data(), jam::kInfoSize);
}

}  // namespace zok
