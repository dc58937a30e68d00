// Taking back an append that never finished, and counters left behind.
//
// A JAM writer appends the text, the header and the index record, then writes the info
// block, all under the lock. One that dies half-way leaves a text or a header no index
// record reaches, a torn index record, or an index record whose header never came (a
// writer that puts the index first). Later writers append behind such leftovers, and the
// index points past garbage. Under the lock no live writer can be half-way, so what the
// sizes show of such an append is cut there. Every check reads a few bytes unless the
// tail of a file shows something; only Repair walks every header.

#include <algorithm>
#include <string>
#include <vector>

#include "msgbase/append_mark.h"
#include "msgbase/jam/jam_message_base.h"

namespace zok {

namespace {

// Index records read at a time while walking the whole index.
constexpr std::uint16_t kWalkChunk = 512;

}  // namespace

JamMessageBase::HeaderState JamMessageBase::ReadStoredHeader(std::uint32_t offset,
                                                             std::int64_t jhrBytes,
                                                             StoredHeader* stored) {
  if (offset == jam::kNoHeader || offset < jam::kInfoSize) return HeaderState::kGarbage;
  if (std::int64_t{offset} + static_cast<std::int64_t>(jam::kHeaderSize) > jhrBytes) {
    return HeaderState::kTorn;
  }
  std::array<std::uint8_t, jam::kHeaderSize> fixed{};
  std::uint16_t got = 0;
  ShareSeek(&jhr_, offset);
  if (ShareRead(&jhr_, fixed.data(), jam::kHeaderSize, &got) != kOk) {
    return HeaderState::kUnreadable;
  }
  if (got != jam::kHeaderSize ||
      !std::equal(fixed.begin(), fixed.begin() + jam::kSignatureSize, jam::kSignature)) {
    return HeaderState::kGarbage;
  }
  stored->end = std::int64_t{offset} + static_cast<std::int64_t>(jam::kHeaderSize) +
                GetLe32(&fixed[jam::kHdrSubfieldLen]);
  stored->textEnd =
      std::int64_t{GetLe32(&fixed[jam::kHdrTextOffset])} + GetLe32(&fixed[jam::kHdrTextLen]);
  stored->deleted = (GetLe32(&fixed[jam::kHdrAttribute]) & jam::kAttrDeleted) != 0;
  return stored->end <= jhrBytes ? HeaderState::kWhole : HeaderState::kTorn;
}

ErrorCode JamMessageBase::StartsHeader(std::int64_t offset, std::int64_t jhrBytes, bool* starts) {
  std::array<std::uint8_t, jam::kSignatureSize> start{};
  const auto count =
      static_cast<std::uint16_t>(std::min<std::int64_t>(jam::kSignatureSize, jhrBytes - offset));
  std::uint16_t got = 0;
  ShareSeek(&jhr_, offset);
  const ErrorCode code = ShareRead(&jhr_, start.data(), count, &got);
  *starts = code == kOk && got == count &&
            std::equal(start.begin(), start.begin() + count, jam::kSignature);
  return code;
}

ErrorCode JamMessageBase::WalkHeaders(std::int64_t records, std::int64_t jhrBytes,
                                      const std::function<void(const StoredHeader&)>& visit) {
  std::vector<std::uint8_t> chunk(std::size_t{kWalkChunk} * jam::kIndexSize);
  for (std::int64_t first = 0; first < records; first += kWalkChunk) {
    const auto count = static_cast<std::uint16_t>(std::min<std::int64_t>(kWalkChunk, records - first));
    std::uint16_t got = 0;
    ShareSeek(&jdx_, first);
    if (const ErrorCode code = ShareRead(&jdx_, chunk.data(), count, &got); code != kOk) return code;
    if (got != count) return kShortRead;
    for (std::uint16_t k = 0; k < count; ++k) {
      StoredHeader stored;
      const HeaderState state = ReadStoredHeader(
          GetLe32(&chunk[k * jam::kIndexSize + jam::kIdxHeaderOffset]), jhrBytes, &stored);
      if (state == HeaderState::kUnreadable) return kReadFault;
      if (state == HeaderState::kWhole) visit(stored);
    }
  }
  return kOk;
}

ErrorCode JamMessageBase::TakeBackUnfinishedAppend(const BaseBytes& bytes, AppendMark* ends) {
  const std::int64_t jhrBytes = bytes[0];
  const std::int64_t jdtBytes = bytes[1];
  const std::int64_t jdxBytes = bytes[2];
  if (jhrBytes < 0 || jdtBytes < 0 || jdxBytes < 0) return kReadFault;
  std::int64_t records = jdxBytes / static_cast<std::int64_t>(jam::kIndexSize);

  // Index records at the end whose header never came, or came only in part: a writer
  // that puts the index first.
  StoredHeader last{static_cast<std::int64_t>(jam::kInfoSize), 0, false};
  HeaderState state = HeaderState::kWhole;
  bool purged = false;
  while (records > 0) {
    std::array<std::uint8_t, jam::kIndexSize> record{};
    std::uint16_t got = 0;
    ShareSeek(&jdx_, records - 1);
    if (const ErrorCode code = ShareRead(&jdx_, record.data(), 1, &got); code != kOk) return code;
    const std::uint32_t offset = GetLe32(&record[jam::kIdxHeaderOffset]);
    purged = offset == jam::kNoHeader;
    if (purged) break;
    state = ReadStoredHeader(offset, jhrBytes, &last);
    // What cannot be read cannot be judged: cutting or keeping it could both be wrong.
    if (state == HeaderState::kUnreadable) return kReadFault;
    if (state != HeaderState::kTorn) break;
    --records;
  }

  // What lies behind the last header and text an index record reaches. That header is
  // normally the last thing in ".JHR" and its text the last in ".JDT"; where either
  // file goes on, or the last message was purged, every header is looked at: an editor
  // may have put a longer header or text of an older message at the end. A last index
  // record that points at something that is no header is damage of another kind, and
  // the ends are left as they are.
  std::int64_t headerEnd = jhrBytes;
  std::int64_t textEnd = jdtBytes;
  if (purged || state == HeaderState::kWhole) {
    headerEnd = purged ? static_cast<std::int64_t>(jam::kInfoSize) : last.end;
    textEnd = purged ? 0 : last.textEnd;
    if (jhrBytes > headerEnd || jdtBytes > textEnd) {
      const ErrorCode code = WalkHeaders(records, jhrBytes, [&](const StoredHeader& stored) {
        headerEnd = std::max(headerEnd, stored.end);
        textEnd = std::max(textEnd, stored.textEnd);
      });
      if (code != kOk) return code;
    }
  }

  // Only a header is taken back from ".JHR": bytes that no writer of headers left are
  // not ours to judge.
  if (headerEnd < jhrBytes) {
    bool starts = false;
    if (const ErrorCode code = StartsHeader(headerEnd, jhrBytes, &starts); code != kOk) return code;
    if (!starts) headerEnd = jhrBytes;
  }
  // A text is taken back only with its header or index record. Alone it harms nobody (no
  // header points at it, the next text goes behind it), and a ".JDT" that goes on past
  // every text may hold texts a broken writer put where no 32-bit offset reaches.
  const bool headerTakenBack =
      headerEnd < jhrBytes || records * static_cast<std::int64_t>(jam::kIndexSize) < jdxBytes;
  if (!headerTakenBack) textEnd = jdtBytes;

  const struct {
    SharedFile* file;
    std::int64_t before;
    std::int64_t keep;  // in the file's records
  } cuts[] = {{&jdx_, jdxBytes, records}, {&jhr_, jhrBytes, headerEnd}, {&jdt_, jdtBytes, textEnd}};
  for (const auto& cut : cuts) {
    if (cut.before <= cut.keep * cut.file->recordSize) {
      if (ends != nullptr) ends->Note(cut.file, cut.before / cut.file->recordSize);
      continue;
    }
    if (const ErrorCode code = ShareCutBack(cut.file, cut.keep); code != kOk) return code;
    NoteRepair(CutNote(*cut.file, cut.before, cut.keep * cut.file->recordSize));
    if (ends != nullptr) ends->Note(cut.file, cut.keep);
  }
  return kOk;
}

ErrorCode JamMessageBase::TakeEnds(const BaseBytes& bytes, AppendMark* ends) {
  // Our own message was the last thing written and nobody wrote since: nothing can lie
  // half-finished behind it, and the sizes are its ends.
  if (asLeft_.Unchanged(bytes, info_)) {
    ends->Note(&jhr_, bytes[0]);
    ends->Note(&jdt_, bytes[1]);
    ends->Note(&jdx_, bytes[2] / static_cast<std::int64_t>(jam::kIndexSize));
    return kOk;
  }
  return TakeBackUnfinishedAppend(bytes, ends);
}

ErrorCode JamMessageBase::Repair() {
  if (!jhr_.IsOpen()) return kInvalidHandle;
  asLeft_.Forget();
  if (!LockBase()) return kAccessDenied;
  ErrorCode code = TakeBackUnfinishedAppend({ByteSize(jhr_), ByteSize(jdt_), ByteSize(jdx_)});
  std::int64_t records = 0;
  if (code == kOk) code = ShareFileSize(&jdx_, &records);
  std::uint32_t active = 0;
  if (code == kOk) {
    code = WalkHeaders(records, ByteSize(jhr_), [&](const StoredHeader& stored) {
      if (!stored.deleted) ++active;
    });
  }
  // A writer that died before its info block left the counters behind its message: the
  // next writer would raise them from there, one short for good.
  const std::uint32_t counted = Info(jam::kInfoActiveMsgs);
  if (code == kOk && active > counted) {
    SetInfo(jam::kInfoActiveMsgs, active);
    SetInfo(jam::kInfoModCounter, Info(jam::kInfoModCounter) + (active - counted));
    NoteRepair("active messages set from " + std::to_string(counted) + " to " +
               std::to_string(active));
  }
  if (!UnlockBase() && code == kOk) code = kAccessDenied;
  return code;
}

}  // namespace zok
