// Taking back an append that never finished.
//
// A writer appends its header, to-index, index and text records and writes the info
// record last, all under the base lock. One that dies half-way (killed, powered off)
// leaves records the info record does not count, or a header without its index entries;
// every later writer would then number its message twice or misalign the parallel
// files. Under the lock no live writer can be half-way, so what the sizes and the info
// record show of such an append is cut from every file there. A base that disagrees in
// any other way is left alone and refused.

#include <algorithm>
#include <array>
#include <string>

#include "msgbase/append_mark.h"
#include "msgbase/hudson/hudson_message_base.h"

namespace zok {

namespace {

// Record `record` of `file` into `buffer`; false when it is not all there.
bool ReadRecord(SharedFile* file, std::int64_t record, void* buffer) {
  std::uint16_t got = 0;
  ShareSeek(file, record);
  return ShareRead(file, buffer, 1, &got) == kOk && got == 1;
}

}  // namespace

HudsonMessageBase::RecordBytes HudsonMessageBase::AskRecordBytes() {
  return {ByteSize(headerFile_), ByteSize(indexFile_), ByteSize(toIndexFile_)};
}

bool HudsonMessageBase::ShowsUnfinishedAppend(const RecordBytes& bytes) {
  std::int64_t records[3] = {};
  int k = 0;
  for (auto [file, size] :
       {std::pair{&headerFile_, bytes.header}, std::pair{&indexFile_, bytes.index},
        std::pair{&toIndexFile_, bytes.toIndex}}) {
    // A torn record is the trace of a write cut short.
    if (size < 0 || size % file->recordSize != 0) return true;
    records[k++] = size / file->recordSize;
  }
  if (records[0] != records[1] || records[0] != records[2]) return true;
  if (records[0] > 0) {
    std::array<std::uint8_t, hudson::kHeaderSize> last{};
    if (!ReadRecord(&headerFile_, records[0] - 1, last.data())) return true;
    // A number above the highest the info record knows: its writer never wrote the info
    // record, and the next writer would give its number a second time.
    if (GetLe16(&last[hudson::kHdrMsgNum]) > GetLe16(&info_[hudson::kInfoHighMsg])) return true;
  }
  return false;
}

ErrorCode HudsonMessageBase::TakeBackUnfinishedAppend() {
  std::int64_t headers = 0;
  std::int64_t indexes = 0;
  std::int64_t toIndexes = 0;
  std::int64_t texts = 0;
  for (auto [file, records] : {std::pair{&headerFile_, &headers}, std::pair{&indexFile_, &indexes},
                               std::pair{&toIndexFile_, &toIndexes},
                               std::pair{&msgTextFile_, &texts}}) {
    if (const ErrorCode code = ShareFileSize(file, records); code != kOk) return code;
  }
  const std::uint16_t high = GetLe16(&info_[hudson::kInfoHighMsg]);
  std::array<std::uint8_t, hudson::kHeaderSize> header{};
  std::array<std::uint8_t, hudson::kIndexSize> entry{};

  // Whole messages the info record does not count yet go too: it is the writer's last
  // step, so their writer never finished.
  std::int64_t keep = std::min({headers, indexes, toIndexes});
  while (keep > 0) {
    if (!ReadRecord(&headerFile_, keep - 1, header.data())) return kHudsonInconsistent;
    if (GetLe16(&header[hudson::kHdrMsgNum]) <= high) break;
    --keep;
  }
  // Whatever lies beyond must be such an append too: a record the info record counts
  // was finished by its writer, and the base is damaged some other way.
  for (std::int64_t k = keep; k < headers; ++k) {
    if (!ReadRecord(&headerFile_, k, header.data()) ||
        GetLe16(&header[hudson::kHdrMsgNum]) <= high) {
      return kHudsonInconsistent;
    }
  }
  for (std::int64_t k = keep; k < indexes; ++k) {
    if (!ReadRecord(&indexFile_, k, entry.data()) ||
        GetLe16(&entry[hudson::kIdxMsgNum]) <= high ||
        GetLe16(&entry[hudson::kIdxMsgNum]) == hudson::kDeletedMsgNum) {
      return kHudsonInconsistent;
    }
  }
  // A to-index entry names the recipient of a header or index entry beside it; one
  // beyond both belongs to no append.
  if (toIndexes > std::max(headers, indexes)) return kHudsonInconsistent;
  std::int64_t textEnd = 0;
  if (keep > 0) {
    if (!ReadRecord(&headerFile_, keep - 1, header.data())) return kHudsonInconsistent;
    textEnd = std::int64_t{GetLe16(&header[hudson::kHdrStartRec])} +
              GetLe16(&header[hudson::kHdrNumRecs]);
    // The last message kept must be whole.
    if (textEnd > texts) return kHudsonInconsistent;
  }

  const struct {
    SharedFile* file;
    std::int64_t records;
  } cuts[] = {{&headerFile_, keep},
              {&toIndexFile_, keep},
              {&indexFile_, keep},
              {&msgTextFile_, std::max(textEnd, std::int64_t{0})}};
  for (const auto& cut : cuts) {
    const std::int64_t before = ByteSize(*cut.file);
    if (const ErrorCode code = ShareCutBack(cut.file, cut.records); code != kOk) return code;
    const std::int64_t after = ByteSize(*cut.file);
    if (before != after) {
      NoteRepair(CutNote(*cut.file, before, after));
    }
  }
  // An export entry of a message taken back would send the mail processor to the header
  // the next message gets.
  for (const char* name : {hudson::kEchoMailFileName, hudson::kNetMailFileName}) {
    const std::string exportName = path_ + name;
    std::int64_t size = FileSizeByName(exportName);
    const std::int64_t before = size;
    constexpr auto kEntrySize = static_cast<std::int64_t>(hudson::kExportEntrySize);
    size -= size % kEntrySize;
    std::array<std::uint8_t, hudson::kExportEntrySize> word{};
    while (size > 0 &&
           LoadFilePart(exportName, word.data(), hudson::kExportEntrySize, size - kEntrySize) ==
               kOk &&
           GetLe16(word.data()) >= keep) {
      size -= kEntrySize;
    }
    if (before > 0 && size < before) {
      if (const ErrorCode code = CutFileBack(exportName, size); code != kOk) return code;
      NoteRepair(std::string(name) + " cut from " + std::to_string(before) + " to " +
                 std::to_string(size) + " bytes");
    }
  }
  return kOk;
}

ErrorCode HudsonMessageBase::RepairUnderLock() {
  const bool heldLock = locked_;
  if (!heldLock && !LockBase()) return kHudsonLockFailed;
  // Seen without the lock, a live writer on another node may have been half-way; only
  // what still shows now is left over.
  const ErrorCode error =
      ShowsUnfinishedAppend(AskRecordBytes()) ? TakeBackUnfinishedAppend() : kOk;
  if (!heldLock) {
    // Nothing taken back was counted in the info record: it stays as it is.
    (void)UnlockRange(infoFile_, hudson::kLockOffset, hudson::kLockLength);
    locked_ = false;
  }
  return error;
}

ErrorCode HudsonMessageBase::Repair() {
  if (!opened_) return kInvalidHandle;
  asLeft_.Forget();
  return RepairUnderLock();
}

}  // namespace zok
