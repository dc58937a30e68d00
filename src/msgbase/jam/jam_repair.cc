// Taking back an append that never finished, and counters left behind.
//
// Our writer appends the text and the header and commits both, then the index record
// and commits it, then the info block, all under the lock; other JAM writers use other
// orders and may commit nothing. A writer killed half-way, or a power cut, leaves at the
// ends of the files a text or a header no index record reaches, a torn index record,
// an index record whose header or text never came whole, or an append the file system
// shows as zeros. Later writers would append behind such leftovers. Under the lock no
// live writer can be half-way, so what the ends show of such an append is cut there.
//
// What the format allows is never taken for damage: a message another program deleted
// (its index record emptied to 0xFFFFFFFF, its header marked deleted and kept with its
// text), a header or text an editor saved again at the end of its file, a text no
// header reaches in the middle of ".JDT". Every check reads a few bytes unless the ends
// of the files show something; only then is every header looked at.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "msgbase/append_mark.h"
#include "msgbase/jam/jam_message_base.h"
#include "msgbase/jam/name_crc.h"

namespace zok {

namespace {

// Index records read at a time while reading the whole index.
constexpr std::uint16_t kWalkChunk = 512;
// The most bytes behind the last whole header that are taken for the torn or zero-filled
// leftover of one append: a header with all its subfields, rounded up to a few blocks of
// the file system. Anything longer was not left by one append.
constexpr std::int64_t kLeftoverLimit = 16 * 1024;
// The most text behind every header's text that is taken for the leftover of one
// append: far more than any message of ours, less than a file that was made long on
// purpose. A longer tail is not judged.
constexpr std::int64_t kLeftoverTextLimit = 1024 * 1024;

bool IsZeroRecord(const std::array<std::uint8_t, jam::kIndexSize>& record) {
  return std::all_of(record.begin(), record.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

JamMessageBase::HeaderState JamMessageBase::ReadStoredHeader(std::int64_t offset,
                                                             std::int64_t jhrBytes,
                                                             StoredHeader* stored) {
  if (offset == jam::kNoHeader || offset < static_cast<std::int64_t>(jam::kInfoSize)) {
    return HeaderState::kGarbage;
  }
  if (offset + static_cast<std::int64_t>(jam::kHeaderSize) > jhrBytes) return HeaderState::kTorn;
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
  stored->offset = offset;
  stored->end =
      offset + static_cast<std::int64_t>(jam::kHeaderSize) + GetLe32(&fixed[jam::kHdrSubfieldLen]);
  stored->textEnd =
      std::int64_t{GetLe32(&fixed[jam::kHdrTextOffset])} + GetLe32(&fixed[jam::kHdrTextLen]);
  stored->number = static_cast<std::int32_t>(GetLe32(&fixed[jam::kHdrMsgNum]));
  stored->attribute = GetLe32(&fixed[jam::kHdrAttribute]);
  stored->deleted = (stored->attribute & jam::kAttrDeleted) != 0;
  stored->reached = false;
  return stored->end <= jhrBytes ? HeaderState::kWhole : HeaderState::kTorn;
}

ErrorCode JamMessageBase::IsAppendLeftover(std::int64_t from, std::int64_t jhrBytes,
                                           bool* leftover) {
  *leftover = true;
  const std::int64_t count = jhrBytes - from;
  if (count <= 0) return kOk;
  *leftover = false;
  if (count > kLeftoverLimit) return kOk;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
  std::uint16_t got = 0;
  ShareSeek(&jhr_, from);
  if (const ErrorCode code =
          ShareRead(&jhr_, bytes.data(), static_cast<std::uint16_t>(count), &got);
      code != kOk) {
    return code;
  }
  if (got != static_cast<std::uint16_t>(count)) return kShortRead;
  // A header cut short begins as every header does; an append the file system never
  // got to write reads as zeros. Other bytes are no writer's header: not ours to judge.
  const auto start = static_cast<std::ptrdiff_t>(std::min(bytes.size(), jam::kSignatureSize));
  const bool torn = std::equal(bytes.begin(), bytes.begin() + start, jam::kSignature);
  const bool zeros = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
  *leftover = torn || zeros;
  return kOk;
}

ErrorCode JamMessageBase::ReachedOffsets(std::int64_t records, std::vector<std::uint32_t>* offsets,
                                         std::vector<std::int64_t>* zeroRecords) {
  offsets->clear();
  if (zeroRecords != nullptr) zeroRecords->clear();
  std::vector<std::uint8_t> chunk(std::size_t{kWalkChunk} * jam::kIndexSize);
  for (std::int64_t first = 0; first < records; first += kWalkChunk) {
    const auto count =
        static_cast<std::uint16_t>(std::min<std::int64_t>(kWalkChunk, records - first));
    std::uint16_t got = 0;
    ShareSeek(&jdx_, first);
    if (const ErrorCode code = ShareRead(&jdx_, chunk.data(), count, &got); code != kOk)
      return code;
    if (got != count) return kShortRead;
    for (std::uint16_t k = 0; k < count; ++k) {
      const std::uint8_t* record = &chunk[k * jam::kIndexSize];
      offsets->push_back(GetLe32(record + jam::kIdxHeaderOffset));
      if (zeroRecords != nullptr && GetLe32(record + jam::kIdxToCrc) == 0 && offsets->back() == 0) {
        zeroRecords->push_back(first + k);
      }
    }
  }
  return kOk;
}

ErrorCode JamMessageBase::ScanHeaders(std::int64_t jhrBytes, const std::set<std::int64_t>& reached,
                                      HeaderScan* scan) {
  scan->headers.clear();
  std::int64_t at = jam::kInfoSize;
  while (at < jhrBytes) {
    StoredHeader stored;
    const HeaderState state = ReadStoredHeader(at, jhrBytes, &stored);
    if (state == HeaderState::kUnreadable) return kReadFault;
    if (state == HeaderState::kWhole) {
      stored.reached = reached.count(at) != 0;
      scan->headers.push_back(stored);
      at = stored.end;
      continue;
    }
    // No whole header starts here: go on at the next one an index record reaches.
    const auto next = reached.upper_bound(at);
    if (next == reached.end()) break;
    at = *next;
  }
  scan->stop = std::min(at, jhrBytes);
  return kOk;
}

ErrorCode JamMessageBase::TakeBackUnfinishedAppend(const BaseBytes& bytes, AppendMark* ends) {
  const std::int64_t jhrBytes = bytes[0];
  const std::int64_t jdtBytes = bytes[1];
  const std::int64_t jdxBytes = bytes[2];
  if (jhrBytes < 0 || jdtBytes < 0 || jdxBytes < 0) return kReadFault;
  std::int64_t records = jdxBytes / static_cast<std::int64_t>(jam::kIndexSize);

  // Index records at the end that lead to no whole message: zeros where the file system
  // lost the append, or a header or text that never came whole (a writer that puts the
  // index first).
  StoredHeader last;
  HeaderState state = HeaderState::kWhole;
  bool lastDeleted = false;
  while (records > 0) {
    std::array<std::uint8_t, jam::kIndexSize> record{};
    std::uint16_t got = 0;
    ShareSeek(&jdx_, records - 1);
    if (const ErrorCode code = ShareRead(&jdx_, record.data(), 1, &got); code != kOk) return code;
    if (got != 1) return kShortRead;
    if (IsZeroRecord(record)) {
      --records;
      continue;
    }
    const std::uint32_t offset = GetLe32(&record[jam::kIdxHeaderOffset]);
    lastDeleted = offset == jam::kNoHeader;
    if (lastDeleted) break;
    state = ReadStoredHeader(offset, jhrBytes, &last);
    // What cannot be read cannot be judged: cutting or keeping it could both be wrong.
    if (state == HeaderState::kUnreadable) return kReadFault;
    const bool whole = state == HeaderState::kWhole && last.textEnd <= jdtBytes;
    if (state == HeaderState::kGarbage || whole) break;
    --records;
  }

  std::int64_t headerEnd = jhrBytes;
  std::int64_t textEnd = jdtBytes;
  const bool lastIsEnd = records > 0 && !lastDeleted && state == HeaderState::kWhole &&
                         last.end == jhrBytes && last.textEnd == jdtBytes;
  // A last index record that points at something that is no header is damage of another
  // kind: the ends of ".JHR" and ".JDT" are left as they are.
  const bool pointsAtGarbage = records > 0 && !lastDeleted && state == HeaderState::kGarbage;
  if (!lastIsEnd && !pointsAtGarbage) {
    // The files go on past the last message, or it was deleted: every header is looked
    // at. An editor may have saved a message again at the end, and a deleted message
    // keeps its header and text where they are.
    std::vector<std::uint32_t> offsets;
    if (const ErrorCode code = ReachedOffsets(records, &offsets); code != kOk) return code;
    const std::set<std::int64_t> reached(offsets.begin(), offsets.end());
    HeaderScan scan;
    if (const ErrorCode code = ScanHeaders(jhrBytes, reached, &scan); code != kOk) return code;
    // What stays: every header up to the last one a reader reaches or another program
    // deleted. Behind it only an unfinished append may lie: headers of the number the
    // next message gets, nobody's index reaching them, then a header cut short or zeros.
    std::int64_t keepEnd = jam::kInfoSize;
    for (const StoredHeader& h : scan.headers) {
      if (h.reached || h.deleted) keepEnd = h.end;
    }
    const auto nextNumber = static_cast<std::int32_t>(BaseNumber() + records);
    bool unfinished = true;
    for (const StoredHeader& h : scan.headers) {
      if (h.end > keepEnd && h.number != nextNumber) unfinished = false;
    }
    bool leftover = false;
    if (const ErrorCode code = IsAppendLeftover(scan.stop, jhrBytes, &leftover); code != kOk) {
      return code;
    }
    if (unfinished && leftover) headerEnd = keepEnd;
    // Text is kept as far as any header that stays reaches; behind a ".JHR" that is not
    // understood nothing is judged.
    if (headerEnd == keepEnd) {
      std::int64_t reachedText = 0;
      for (const StoredHeader& h : scan.headers) {
        if (h.end <= headerEnd) reachedText = std::max(reachedText, h.textEnd);
      }
      if (jdtBytes - reachedText <= kLeftoverTextLimit) textEnd = reachedText;
    }
  }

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

ErrorCode JamMessageBase::MarkUnreachedDeleted(const StoredHeader& header) {
  std::array<std::uint8_t, 4> attribute{};
  PutLe32(attribute.data(), header.attribute | jam::kAttrDeleted);
  ShareSeek(&jhr_, header.offset + static_cast<std::int64_t>(jam::kHdrAttribute));
  if (const ErrorCode code =
          ShareWrite(&jhr_, attribute.data(), static_cast<std::uint16_t>(attribute.size()));
      code != kOk) {
    return code;
  }
  NoteRepair("message " + std::to_string(header.number) + " at .JHR offset " +
             std::to_string(header.offset) + ", reached by no index record, marked deleted");
  return kOk;
}

ErrorCode JamMessageBase::MendZeroRecord(std::int64_t record, HeaderScan* scan,
                                         std::vector<std::uint32_t>* offsets) {
  const auto number = static_cast<std::int32_t>(BaseNumber() + record);
  const std::int64_t jdtBytes = ByteSize(jdt_);
  // The message it was written for: a whole header of that number no index record
  // reaches, nobody deleted, with its text. Found once, it is adopted; otherwise the
  // record becomes what a deletion leaves, which readers pass over.
  StoredHeader* adopted = nullptr;
  int candidates = 0;
  for (StoredHeader& h : scan->headers) {
    if (h.reached || h.deleted || h.number != number || h.textEnd > jdtBytes) continue;
    adopted = &h;
    ++candidates;
  }
  std::array<std::uint8_t, jam::kIndexSize> bytes{};
  PutLe32(&bytes[jam::kIdxToCrc], jam::kNoCrc);
  PutLe32(&bytes[jam::kIdxHeaderOffset], jam::kNoHeader);
  std::string to;
  if (candidates == 1) {
    if (const ErrorCode code = ReadRecipient(*adopted, &to); code != kOk) return code;
    PutLe32(&bytes[jam::kIdxToCrc], NameCrc(to));
    PutLe32(&bytes[jam::kIdxHeaderOffset], static_cast<std::uint32_t>(adopted->offset));
  }
  ShareSeek(&jdx_, record);
  if (const ErrorCode code = ShareWrite(&jdx_, bytes.data(), 1); code != kOk) return code;
  const std::string which = "the index record of message " + std::to_string(number) + ", zeros, ";
  if (candidates != 1) {
    NoteRepair(which + "emptied");
    return kOk;
  }
  adopted->reached = true;
  (*offsets)[static_cast<std::size_t>(record)] = static_cast<std::uint32_t>(adopted->offset);
  NoteRepair(which + "set to its header at .JHR offset " + std::to_string(adopted->offset));
  return kOk;
}

ErrorCode JamMessageBase::ReadRecipient(const StoredHeader& header, std::string* to) {
  to->clear();
  const auto length = static_cast<std::uint16_t>(std::min<std::int64_t>(
      header.end - header.offset - static_cast<std::int64_t>(jam::kHeaderSize),
      jam::kSubfieldRoom));
  std::vector<std::uint8_t> subfields(length);
  std::uint16_t got = 0;
  ShareSeek(&jhr_, header.offset + static_cast<std::int64_t>(jam::kHeaderSize));
  if (const ErrorCode code = ShareRead(&jhr_, subfields.data(), length, &got); code != kOk) {
    return code;
  }
  for (std::size_t at = 0; at + jam::kSubfieldHeadSize <= got;) {
    const std::uint32_t size = GetLe32(&subfields[at + jam::kSubDatLen]);
    const std::size_t take = std::min<std::size_t>(size, got - at - jam::kSubfieldHeadSize);
    if (GetLe16(&subfields[at + jam::kSubId]) == jam::kSubReceiverName) {
      to->assign(reinterpret_cast<const char*>(&subfields[at + jam::kSubfieldHeadSize]), take);
      return kOk;
    }
    at += jam::kSubfieldHeadSize + take;
  }
  return kOk;
}

ErrorCode JamMessageBase::Repair() {
  if (!jhr_.IsOpen()) return kInvalidHandle;
  asLeft_.Forget();
  if (!LockBase()) return kAccessDenied;
  ErrorCode code = TakeBackUnfinishedAppend({ByteSize(jhr_), ByteSize(jdt_), ByteSize(jdx_)});
  std::int64_t records = 0;
  if (code == kOk) code = ShareFileSize(&jdx_, &records);
  std::vector<std::uint32_t> offsets;
  std::vector<std::int64_t> zeroRecords;
  if (code == kOk) code = ReachedOffsets(records, &offsets, &zeroRecords);
  HeaderScan scan;
  if (code == kOk) {
    code =
        ScanHeaders(ByteSize(jhr_), std::set<std::int64_t>(offsets.begin(), offsets.end()), &scan);
  }

  std::uint32_t modifications = 0;
  // Index records a power cut showed as zeros, another writer's records behind them
  // (those at the end were cut above): readers reject them.
  for (std::size_t z = 0; code == kOk && z < zeroRecords.size(); ++z) {
    code = MendZeroRecord(zeroRecords[z], &scan, &offsets);
    ++modifications;
  }
  if (code == kOk) {
    // A header no index record reaches and nobody deleted is an append that never got
    // its index record, with another writer's message behind it (ours would have been
    // cut as the tail): no reader sees it, and the number it carries is another
    // message's now. Marked deleted, so that no tool that reads ".JHR" from end to end
    // takes it up again; the journal of the writer that lost it posts it again.
    std::set<std::int32_t> reachedNumbers;
    std::int64_t lastReached = 0;
    for (const StoredHeader& h : scan.headers) {
      if (!h.reached) continue;
      reachedNumbers.insert(h.number);
      lastReached = h.end;
    }
    for (const StoredHeader& h : scan.headers) {
      // Only with the proof: a message a reader reaches lies behind it and carries its
      // number. Headers of an index that went missing as a whole are not touched.
      if (h.reached || h.deleted || h.end > lastReached || reachedNumbers.count(h.number) == 0) {
        continue;
      }
      if (code = MarkUnreachedDeleted(h); code != kOk) break;
      ++modifications;
    }
  }
  // The active messages are those an index record leads to and nobody deleted.
  std::uint32_t active = 0;
  if (code == kOk) {
    std::set<std::int64_t> live;
    for (const StoredHeader& h : scan.headers) {
      if (h.reached && !h.deleted) live.insert(h.offset);
    }
    for (const std::uint32_t offset : offsets) active += live.count(offset) != 0 ? 1u : 0u;
  }
  // A writer that died before its info block left the counters behind its message: the
  // next writer would raise them from there, one short for good. Counters a power cut
  // left ahead of the records they count are set back to them.
  const std::uint32_t counted = Info(jam::kInfoActiveMsgs);
  if (code == kOk && active != counted) {
    SetInfo(jam::kInfoActiveMsgs, active);
    modifications += active > counted ? active - counted : 1;
    NoteRepair("active messages set from " + std::to_string(counted) + " to " +
               std::to_string(active));
  }
  if (modifications > 0) SetInfo(jam::kInfoModCounter, Info(jam::kInfoModCounter) + modifications);
  if (!UnlockBase() && code == kOk) code = kAccessDenied;
  return code;
}

}  // namespace zok
