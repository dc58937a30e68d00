// Setting right what a writer that never finished left in the base.
//
// A writer appends its text, header, to-index and index records and writes the info
// record last, all under the base lock. One that dies half-way (killed, powered off)
// leaves records the info record does not count, a header without its index entries, a
// torn record or, after a power cut, records the disk shows as zeros; and another
// writer may have built on that since, taking the same number from the old info record.
// Under the lock no live writer can be half-way, so the whole base is read and set
// right there, by one rule: nothing a complete message holds is ever lost.
//
// - Records past the last complete message that are torn, zero-filled or not counted
//   and not whole are an unfinished append: they are cut, and so is text no kept
//   header reaches beyond the end of every kept header's text (text a message editor
//   saved again further on stays, however far from its header).
// - Whole messages the info record does not count (header, index, to-index and text all
//   there and agreeing) are adopted: the counters are raised to them.
// - A header that lost its place to another writer (no index or to-index entry of its
//   own while the other writer's records follow, or the other writer's number on it)
//   is retired: marked deleted, with index and to-index entries of its own, so the
//   other writer's message keeps its number and its records their places.
// - Counters that count more messages than the headers hold are set back to them, and
//   counts of active messages that disagree with the headers are counted afresh.
// A base that disagrees in any other way, or could be set right only by losing a
// complete message, is left alone and refused.

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "msgbase/append_mark.h"
#include "msgbase/hudson/hudson_message_base.h"
#include "support/text.h"

namespace zok {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kDeletedTo[] = "* Deleted *";
constexpr char kReceivedTo[] = "* Received *";
// How many records one read or write moves while the base is set right.
constexpr std::int64_t kChunkRecords = 256;

// The first `records` whole records of `file`.
ErrorCode LoadRecords(SharedFile* file, std::int64_t records, Bytes* bytes) {
  bytes->assign(static_cast<std::size_t>(records) * file->recordSize, 0);
  for (std::int64_t first = 0; first < records; first += kChunkRecords) {
    const auto count = static_cast<std::uint16_t>(std::min(kChunkRecords, records - first));
    std::uint16_t got = 0;
    ShareSeek(file, first);
    if (const ErrorCode code =
            ShareRead(file, bytes->data() + first * file->recordSize, count, &got);
        code != kOk) {
      return code;
    }
    if (got != count) return kShortRead;
  }
  return kOk;
}

// Writes the records of `wanted` that differ from `had` (or lie beyond it), then cuts
// the file to `wanted`'s records. *changed tells whether anything was written or cut.
ErrorCode WriteChanges(SharedFile* file, const Bytes& had, const Bytes& wanted, bool* changed) {
  const std::size_t size = file->recordSize;
  for (std::size_t r = 0; r * size < wanted.size(); ++r) {
    const auto at = static_cast<std::ptrdiff_t>(r * size);
    if ((r + 1) * size <= had.size() &&
        std::equal(wanted.begin() + at, wanted.begin() + at + static_cast<std::ptrdiff_t>(size),
                   had.begin() + at)) {
      continue;
    }
    ShareSeek(file, static_cast<std::int64_t>(r));
    if (const ErrorCode code = ShareWrite(file, wanted.data() + at, 1); code != kOk) return code;
    *changed = true;
  }
  return kOk;
}

// The base as read under the lock, and what the repair makes of it.
struct Base {
  Bytes headers, indexes, toIndexes;
  std::int64_t texts = 0;  // whole text records
  std::uint16_t high = 0;

  std::int64_t HeaderCount() const {
    return static_cast<std::int64_t>(headers.size() / hudson::kHeaderSize);
  }
  std::int64_t IndexCount() const {
    return static_cast<std::int64_t>(indexes.size() / hudson::kIndexSize);
  }
  std::int64_t ToIndexCount() const {
    return static_cast<std::int64_t>(toIndexes.size() / hudson::kToIndexSize);
  }
  std::uint8_t* Header(std::int64_t k) { return &headers[At(k) * hudson::kHeaderSize]; }
  std::uint8_t* Index(std::int64_t k) { return &indexes[At(k) * hudson::kIndexSize]; }
  std::uint8_t* ToIndex(std::int64_t k) { return &toIndexes[At(k) * hudson::kToIndexSize]; }
  static std::size_t At(std::int64_t k) { return static_cast<std::size_t>(k); }
  std::uint16_t Number(std::int64_t k) { return GetLe16(Header(k) + hudson::kHdrMsgNum); }
  bool Deleted(std::int64_t k) {
    return (Header(k)[hudson::kHdrMsgAttr] & hudson::kMsgAttrDeleted) != 0;
  }
};

bool AllZero(const std::uint8_t* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

// The index entry a header calls for.
std::array<std::uint8_t, hudson::kIndexSize> IndexEntryOf(const std::uint8_t* header) {
  std::array<std::uint8_t, hudson::kIndexSize> entry{};
  const bool deleted = (header[hudson::kHdrMsgAttr] & hudson::kMsgAttrDeleted) != 0;
  PutLe16(&entry[hudson::kIdxMsgNum],
          deleted ? hudson::kDeletedMsgNum : GetLe16(header + hudson::kHdrMsgNum));
  entry[hudson::kIdxBoard] = header[hudson::kHdrBoard];
  return entry;
}

bool IndexFits(const std::uint8_t* entry, const std::uint8_t* header) {
  const auto wanted = IndexEntryOf(header);
  return std::equal(wanted.begin(), wanted.end(), entry);
}

// Whether a to-index entry belongs to the header: its recipient, or the mark a reader
// or a deletion put there.
bool ToIndexFits(const std::uint8_t* entry, const std::uint8_t* header) {
  const std::string text = UpperText(hudson::GetFieldText(entry, hudson::kNameChars));
  return text == UpperText(hudson::GetFieldText(header + hudson::kHdrTo, hudson::kNameChars)) ||
         text == UpperText(kReceivedTo) || text == UpperText(kDeletedTo);
}

// Positions of the headers that have no entry of their own in a file of parallel
// entries, found from the end (the records another writer added last are in their
// places); false when entries remain that no header explains.
template <typename Fits>
bool HeadersWithoutEntry(Base& base, std::int64_t entries, Fits fits, std::vector<bool>* without) {
  std::int64_t e = entries - 1;
  for (std::int64_t k = base.HeaderCount() - 1; k >= 0; --k) {
    if (e >= 0 && fits(e, base.Header(k))) {
      --e;
    } else {
      (*without)[static_cast<std::size_t>(k)] = true;
    }
  }
  return e < 0;
}

}  // namespace

HudsonMessageBase::RecordBytes HudsonMessageBase::AskRecordBytes() {
  return {ByteSize(headerFile_), ByteSize(indexFile_), ByteSize(toIndexFile_),
          ByteSize(msgTextFile_)};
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
  // Counters that count more messages than there are headers count an append the disk
  // never got.
  if (GetLe16(&info_[hudson::kInfoActive]) > records[0]) return true;
  if (records[0] == 0) return false;
  // The last two headers, in one read.
  const std::int64_t read = std::min<std::int64_t>(records[0], 2);
  std::array<std::uint8_t, 2 * hudson::kHeaderSize> lastTwo{};
  std::uint16_t got = 0;
  ShareSeek(&headerFile_, records[0] - read);
  if (ShareRead(&headerFile_, lastTwo.data(), static_cast<std::uint16_t>(read), &got) != kOk ||
      got != read) {
    return true;
  }
  const std::uint8_t* last = &lastTwo[static_cast<std::size_t>(read - 1) * hudson::kHeaderSize];
  const std::uint16_t number = GetLe16(&last[hudson::kHdrMsgNum]);
  // A live message before it with its number or a higher one: a writer took its number
  // from an info record that did not count ours, which never finished.
  if (read == 2 && (lastTwo[hudson::kHdrMsgAttr] & hudson::kMsgAttrDeleted) == 0 &&
      GetLe16(&lastTwo[hudson::kHdrMsgNum]) >= number) {
    return true;
  }
  // A number other than the highest the info record knows: above it, its writer never
  // wrote the info record (the next writer would give the number a second time); 0, the
  // disk shows zeros where an append was; below it, the counters may count a message
  // the disk lost.
  if (number != GetLe16(&info_[hudson::kInfoHighMsg])) return true;
  // The last message's text must be there.
  const std::int64_t textEnd =
      std::int64_t{GetLe16(&last[hudson::kHdrStartRec])} + GetLe16(&last[hudson::kHdrNumRecs]);
  return bytes.text >= 0 &&
         textEnd * static_cast<std::int64_t>(hudson::kTextBlockSize) > bytes.text;
}

bool HudsonMessageBase::TextIsWhole(const std::uint8_t* header, std::int64_t textRecords) {
  const std::uint16_t first = GetLe16(header + hudson::kHdrStartRec);
  const std::uint16_t count = GetLe16(header + hudson::kHdrNumRecs);
  if (count == 0 || first + count > textRecords) return false;
  // Read into a buffer of its own: the text buffer may hold the message being written.
  Bytes text(count * hudson::kTextBlockSize);
  std::uint16_t got = 0;
  ShareSeek(&msgTextFile_, first);
  if (ShareRead(&msgTextFile_, text.data(), count, &got) != kOk || got != count) return false;
  // A block of zeros is what a power cut shows of an append the disk had no time for;
  // only a message without text is stored so, and past the counters it cannot be told
  // from a lost append. Every block but the last is full.
  for (std::uint16_t b = 0; b < count; ++b) {
    const std::uint8_t* block = &text[b * hudson::kTextBlockSize];
    if (AllZero(block, hudson::kTextBlockSize)) return false;
    if (b + 1 < count && block[0] != hudson::kTextBlockChars) return false;
  }
  return true;
}

ErrorCode HudsonMessageBase::RepairFiles() {
  std::int64_t headerRecords = 0;
  std::int64_t indexRecords = 0;
  std::int64_t toIndexRecords = 0;
  Base base;
  for (auto [file, records] :
       {std::pair{&headerFile_, &headerRecords}, std::pair{&indexFile_, &indexRecords},
        std::pair{&toIndexFile_, &toIndexRecords}, std::pair{&msgTextFile_, &base.texts}}) {
    if (const ErrorCode code = ShareFileSize(file, records); code != kOk) return code;
  }
  for (auto [file, records, bytes] : {std::tuple{&headerFile_, headerRecords, &base.headers},
                                      std::tuple{&indexFile_, indexRecords, &base.indexes},
                                      std::tuple{&toIndexFile_, toIndexRecords, &base.toIndexes}}) {
    if (const ErrorCode code = LoadRecords(file, records, bytes); code != kOk) return code;
  }
  const Base before = base;
  base.high = GetLe16(&info_[hudson::kInfoHighMsg]);
  const std::uint16_t high = base.high;

  // Where the records that are a complete message or counted end: past it lies what an
  // unfinished append left, or -1 when what lies there was counted and cannot be cut.
  auto findKeep = [&]() -> std::int64_t {
    const std::int64_t aligned =
        std::min({base.HeaderCount(), base.IndexCount(), base.ToIndexCount()});
    std::int64_t keep = aligned;
    for (; keep > 0; --keep) {
      const std::int64_t k = keep - 1;
      const std::uint8_t* header = base.Header(k);
      const bool fits = base.Number(k) != 0 && IndexFits(base.Index(k), header) &&
                        ToIndexFits(base.ToIndex(k), header);
      if (fits && (base.Number(k) <= high || TextIsWhole(header, base.texts))) break;
    }
    for (std::int64_t k = keep; k < base.HeaderCount(); ++k) {
      if (base.Number(k) != 0 && base.Number(k) <= high) return -1;
    }
    for (std::int64_t k = keep; k < base.IndexCount(); ++k) {
      const std::uint16_t number = GetLe16(base.Index(k) + hudson::kIdxMsgNum);
      if (!AllZero(base.Index(k), hudson::kIndexSize) &&
          (number <= high || number == hudson::kDeletedMsgNum)) {
        return -1;
      }
    }
    return keep;
  };

  std::vector<std::string> retired;
  auto retire = [&](std::int64_t k, const char* why) {
    std::uint8_t* header = base.Header(k);
    retired.push_back("message " + std::to_string(base.Number(k)) + " at record " +
                      std::to_string(k) + " retired (" + why + ")");
    header[hudson::kHdrMsgAttr] |= hudson::kMsgAttrDeleted;
    // A recipient of its own, so that nobody takes it for a message that reached them
    // and was deleted since.
    hudson::PutFieldText(header + hudson::kHdrTo, kDeletedTo, hudson::kNameChars);
  };

  std::int64_t keep = findKeep();
  if (keep < 0) {
    // Not an append at the end: a header another writer's records now follow without
    // entries of its own. Each such header is retired and given its entries.
    std::vector<bool> noIndex(static_cast<std::size_t>(base.HeaderCount()), false);
    std::vector<bool> noToIndex(noIndex.size(), false);
    if (!HeadersWithoutEntry(
            base, base.IndexCount(),
            [&](std::int64_t e, const std::uint8_t* header) {
              return IndexFits(base.Index(e), header);
            },
            &noIndex) ||
        !HeadersWithoutEntry(
            base, base.ToIndexCount(),
            [&](std::int64_t e, const std::uint8_t* header) {
              return ToIndexFits(base.ToIndex(e), header);
            },
            &noToIndex)) {
      return kHudsonInconsistent;
    }
    // Only a header that records of later headers follow lost its place; headers
    // without entries at the end are left to the rules for the end.
    std::int64_t followed = 0;
    for (std::int64_t k = 0; k < base.HeaderCount(); ++k) {
      const auto at = static_cast<std::size_t>(k);
      if (!noIndex[at] && !noToIndex[at]) followed = k + 1;
    }
    Bytes indexes, toIndexes;
    std::int64_t t = 0;  // the to-index entry of header k when it has one
    for (std::int64_t k = 0; k < followed; ++k) {
      const auto at = static_cast<std::size_t>(k);
      const bool retiring = (noIndex[at] || noToIndex[at]) && base.Number(k) != 0;
      if (retiring) {
        retire(k, noIndex[at] ? "no index entry of its own" : "no to-index entry of its own");
      }
      const auto entry = IndexEntryOf(base.Header(k));
      indexes.insert(indexes.end(), entry.begin(), entry.end());
      std::array<std::uint8_t, hudson::kToIndexSize> record{};
      if (!noToIndex[at] && !retiring) {
        std::copy(base.ToIndex(t), base.ToIndex(t) + hudson::kToIndexSize, record.begin());
      } else {
        hudson::PutFieldText(record.data(), kDeletedTo, hudson::kNameChars);
      }
      if (!noToIndex[at]) ++t;
      toIndexes.insert(toIndexes.end(), record.begin(), record.end());
    }
    // What lies past the last header that kept its place stays for the rules for the end.
    for (std::int64_t k = followed; k < base.HeaderCount(); ++k) {
      const auto at = static_cast<std::size_t>(k);
      if (!noIndex[at]) {
        const auto entry = IndexEntryOf(base.Header(k));
        indexes.insert(indexes.end(), entry.begin(), entry.end());
      }
    }
    for (; t < base.ToIndexCount(); ++t) {
      toIndexes.insert(toIndexes.end(), base.ToIndex(t), base.ToIndex(t) + hudson::kToIndexSize);
    }
    base.indexes = std::move(indexes);
    base.toIndexes = std::move(toIndexes);
    keep = findKeep();
    if (keep < 0) return kHudsonInconsistent;
  }

  // Two messages with one number: the earlier took it from an info record the later
  // writer also read, so the earlier never finished. The later one keeps its number.
  std::map<std::uint16_t, std::int64_t> lastWithNumber;
  for (std::int64_t k = 0; k < keep; ++k) {
    if (!base.Deleted(k)) lastWithNumber[base.Number(k)] = k;
  }
  for (std::int64_t k = 0; k < keep; ++k) {
    if (base.Deleted(k) || lastWithNumber[base.Number(k)] == k) continue;
    retire(k, "its number is another message's");
    const auto entry = IndexEntryOf(base.Header(k));
    std::copy(entry.begin(), entry.end(), base.Index(k));
    std::array<std::uint8_t, hudson::kToIndexSize> record{};
    hudson::PutFieldText(record.data(), kDeletedTo, hudson::kNameChars);
    std::copy(record.begin(), record.end(), base.ToIndex(k));
  }

  // Messages past the counters within what is kept are adopted, but only whole: cutting
  // a message that is not, with whole ones behind it, would lose those.
  std::int64_t adopted = 0;
  std::uint16_t firstAdopted = 0;
  std::uint16_t highest = 0;
  std::int64_t textEnd = 0;
  std::uint16_t active = 0;
  std::array<std::uint16_t, hudson::kBoardCount> boards{};
  for (std::int64_t k = 0; k < keep; ++k) {
    const std::uint8_t* header = base.Header(k);
    const std::uint16_t number = base.Number(k);
    const std::int64_t end = std::int64_t{GetLe16(header + hudson::kHdrStartRec)} +
                             GetLe16(header + hudson::kHdrNumRecs);
    if (!base.Deleted(k)) {
      if (number > high) {
        if (!TextIsWhole(header, base.texts)) return kHudsonInconsistent;
        if (adopted++ == 0) firstAdopted = number;
      }
      // Text a kept message needs and the disk does not hold cannot be made whole.
      if (end > base.texts) return kHudsonInconsistent;
      ++active;
      const std::uint8_t board = header[hudson::kHdrBoard];
      if (board >= 1 && board <= hudson::kBoardCount) ++boards[board - 1];
    }
    highest = std::max(highest, number);
    textEnd = std::max(textEnd, std::min(end, base.texts));
  }
  base.headers.resize(static_cast<std::size_t>(keep) * hudson::kHeaderSize);
  base.indexes.resize(static_cast<std::size_t>(keep) * hudson::kIndexSize);
  base.toIndexes.resize(static_cast<std::size_t>(keep) * hudson::kToIndexSize);

  // The records first, committed, the counters last: what counts them must not reach
  // the disk before them.
  std::vector<std::string> notes;
  bool changed = false;
  static const Bytes kNoRecords;
  const struct {
    SharedFile* file;
    const Bytes& had;
    const Bytes& wanted;
    std::int64_t records;
  } files[] = {
      {&headerFile_, before.headers, base.headers, keep},
      {&toIndexFile_, before.toIndexes, base.toIndexes, keep},
      {&indexFile_, before.indexes, base.indexes, keep},
      {&msgTextFile_, kNoRecords, kNoRecords, textEnd},
  };
  for (const auto& f : files) {
    bool wrote = false;
    if (const ErrorCode code = WriteChanges(f.file, f.had, f.wanted, &wrote); code != kOk) {
      return code;
    }
    const std::int64_t sizeBefore = ByteSize(*f.file);
    if (const ErrorCode code = ShareCutBack(f.file, f.records); code != kOk) return code;
    const std::int64_t sizeAfter = ByteSize(*f.file);
    if (sizeBefore != sizeAfter) notes.push_back(CutNote(*f.file, sizeBefore, sizeAfter));
    if (wrote || sizeBefore != sizeAfter) {
      changed = true;
      if (const ErrorCode code = FlushFile(*f.file); code != kOk) return code;
    }
  }
  // An export entry of a header taken back would send the mail processor to the header
  // the next message gets.
  for (const char* name : {hudson::kEchoMailFileName, hudson::kNetMailFileName}) {
    const std::string exportName = path_ + name;
    std::int64_t size = FileSizeByName(exportName);
    const std::int64_t sizeBefore = size;
    constexpr auto kEntrySize = static_cast<std::int64_t>(hudson::kExportEntrySize);
    size -= size % kEntrySize;
    std::array<std::uint8_t, hudson::kExportEntrySize> word{};
    while (size > 0 &&
           LoadFilePart(exportName, word.data(), hudson::kExportEntrySize, size - kEntrySize) ==
               kOk &&
           GetLe16(word.data()) >= keep) {
      size -= kEntrySize;
    }
    if (sizeBefore > 0 && size < sizeBefore) {
      if (const ErrorCode code = CutFileBack(exportName, size); code != kOk) return code;
      notes.push_back(std::string(name) + " cut from " + std::to_string(sizeBefore) + " to " +
                      std::to_string(size) + " bytes");
    }
  }

  // The counters: raised to what was adopted, set back when they count more than there
  // is, and counted afresh from the headers whenever the records changed or the counts
  // disagree with them (a writer that stopped between its counters, another program's
  // deletion that counted nothing). Under the lock the headers are the truth.
  const bool countsAhead = GetLe16(&info_[hudson::kInfoActive]) > active;
  bool countsDiffer = GetLe16(&info_[hudson::kInfoActive]) != active;
  for (int board = 1; board <= hudson::kBoardCount; ++board) {
    countsDiffer |= GetLe16(&info_[hudson::kInfoBoardActive + hudson::BoardWord(board)]) !=
                    boards[static_cast<std::size_t>(board - 1)];
  }
  if (adopted > 0 || changed || countsDiffer) {
    std::array<std::uint8_t, hudson::kInfoSize> info = info_;
    if (adopted > 0 || countsAhead || highest > high) {
      PutLe16(&info[hudson::kInfoHighMsg], countsAhead ? highest : std::max(high, highest));
    }
    PutLe16(&info[hudson::kInfoActive], active);
    for (int board = 1; board <= hudson::kBoardCount; ++board) {
      PutLe16(&info[hudson::kInfoBoardActive + hudson::BoardWord(board)],
              boards[static_cast<std::size_t>(board - 1)]);
    }
    if (info != info_) {
      if (adopted > 0) {
        notes.insert(notes.begin(), adopted == 1
                                        ? "message " + std::to_string(firstAdopted) + " adopted"
                                        : "messages " + std::to_string(firstAdopted) + " to " +
                                              std::to_string(highest) + " adopted");
      }
      if (const ErrorCode code = WriteInfo(info); code != kOk) return code;
      if (const ErrorCode code = FlushFile(infoFile_); code != kOk) return code;
      notes.push_back("MSGINFO.BBS counters set to highest " +
                      std::to_string(GetLe16(&info[hudson::kInfoHighMsg])) + ", " +
                      std::to_string(active) + " active");
      info_ = info;
    }
  }
  for (const std::string& note : retired) NoteRepair(note);
  for (const std::string& note : notes) NoteRepair(note);
  return kOk;
}

ErrorCode HudsonMessageBase::RepairUnderLock(bool everyRecord) {
  const bool heldLock = locked_;
  if (!heldLock && !LockBase()) return kHudsonLockFailed;
  // Seen without the lock, a live writer on another node may have been half-way; only
  // what still shows now is left over.
  const ErrorCode error =
      everyRecord || ShowsUnfinishedAppend(AskRecordBytes()) ? RepairFiles() : kOk;
  if (!heldLock) {
    // The info record, when the repair changed it, is written and committed already.
    (void)UnlockRange(infoFile_, hudson::kLockOffset, hudson::kLockLength);
    locked_ = false;
  }
  return error;
}

ErrorCode HudsonMessageBase::Repair() {
  if (!opened_) return kInvalidHandle;
  asLeft_.Forget();
  // Once per run: every record is read, not only what the sizes and the last two
  // headers show.
  return RepairUnderLock(true);
}

}  // namespace zok
