#include "msgbase/jam/jam_message_base.h"

#include <cstring>
#include <new>

#include "msgbase/jam/jam_internal.h"
#include "support/date_time.h"
#include "support/platform.h"
#include "support/text.h"

namespace zok {

using jam::kEmptyWindow;

namespace {

constexpr ErrorCode kNoMemory = 500;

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

}  // namespace

std::string_view JamErrorText(ErrorCode code) {
  switch (code) {
    case kNoMemory:
      return "out of memory";
    case kJamNotABase:
      return "the header file has no JAM signature";
    case kShortRead:
      return "the header file is shorter than its 1024-byte info block";
    default:
      return {};
  }
}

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

ErrorCode JamMessageBase::Inspect() {
  // In the order of Open, so that both answer the same first failure.
  const std::string header = basePath_ + ".JHR";
  const std::int32_t size = FileSizeByName(header);
  if (size < 0) return kFileNotFound;
  std::array<std::uint8_t, kJamInfoSize> block{};
  if (const ErrorCode code = LoadFile(header, block.data(), kJamInfoSize); code != kOk) {
    return code;
  }
  if (size < static_cast<std::int32_t>(kJamInfoSize)) return kShortRead;
  for (const char* extension : {".JDT", ".JDX"}) {
    SharedFile probe;
    ShareAssign(&probe, basePath_ + extension);
    const ErrorCode code = ShareReset(&probe, 1, kFileModeReadOnly);
    if (code != kOk) return code;
    (void)ShareClose(&probe);
  }
  if (std::memcmp(&block[kJamInfoSignature], kJamSignature, kJamSignatureSize) != 0) {
    return kJamNotABase;
  }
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

}  // namespace zok
