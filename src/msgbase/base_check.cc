/*
 * Reads each file of a Hudson or JAM base whole and walks its records by the layout constants.
 * Every inconsistency goes into a Report under a category name, and every message a reader would
 * find goes into the Found list. CheckHudson matches the header file record by record against the
 * index, to-index and text files, then against the info counters. CheckJam first parses every
 * header in .JHR by offset, follows each .JDX record to one of them, then walks the headers for
 * text ranges and counters. Contents strips the control lines from a found text so texts can be
 * compared.
 */
#include "msgbase/base_check.h"

#include <algorithm>
#include <concepts>
#include <set>

#include "msgbase/hudson/hudson_format.h"
#include "msgbase/jam/jam_format.h"
#include "msgbase/jam/name_crc.h"
#include "support/little_endian.h"
#include "support/shared_file.h"

namespace zok::basecheck {
namespace {

using Bytes = std::string;

// Callers check bounds first; this only turns a byte offset into a pointer for the little-endian
// readers.
const std::uint8_t* U8(const Bytes& bytes, std::size_t at) {
  return reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
}

bool ReadWhole(const std::string& path, Bytes* bytes) {
  return zok::ReadWholeFile(path, bytes) == zok::kOk;
}

std::string Num(std::integral auto value) { return std::to_string(value); }

// Only the header fields the checks compare; `offset` is where the header starts in .JHR, the key
// index records point at.
struct JamHeader {
  std::size_t offset = 0;
  std::int32_t number = 0;
  std::uint32_t textOffset = 0, textLength = 0;
  bool deleted = false;
  std::string to, subject;
};

// Parses the header at `at`; false when no whole header with its subfields is there.
bool ParseJamHeader(const Bytes& jhr, std::size_t at, JamHeader* header, std::size_t* next) {
  // Each length is checked against the file before it is read, so a torn tail answers false
  // instead of reading past the bytes.
  if (at + zok::jam::kHeaderSize > jhr.size()) return false;
  const std::uint8_t* p = U8(jhr, at);
  if (!std::equal(p, p + zok::jam::kSignatureSize, zok::jam::kSignature)) return false;
  const std::uint32_t subfields = zok::GetLe32(p + zok::jam::kHdrSubfieldLen);
  if (at + zok::jam::kHeaderSize + subfields > jhr.size()) return false;
  header->offset = at;
  header->number = static_cast<std::int32_t>(zok::GetLe32(p + zok::jam::kHdrMsgNum));
  header->textOffset = zok::GetLe32(p + zok::jam::kHdrTextOffset);
  header->textLength = zok::GetLe32(p + zok::jam::kHdrTextLen);
  header->deleted = (zok::GetLe32(p + zok::jam::kHdrAttribute) & zok::jam::kAttrDeleted) != 0;
  std::size_t s = at + zok::jam::kHeaderSize;
  const std::size_t end = s + subfields;
  // Walks the subfields one after another; a later subfield of the same id overwrites the earlier
  // one in `to` or `subject`.
  while (s + zok::jam::kSubfieldHeadSize <= end) {
    const std::uint16_t id = zok::GetLe16(U8(jhr, s + zok::jam::kSubId));
    const std::uint32_t length = zok::GetLe32(U8(jhr, s + zok::jam::kSubDatLen));
    if (s + zok::jam::kSubfieldHeadSize + length > end) return false;
    const std::string data = jhr.substr(s + zok::jam::kSubfieldHeadSize, length);
    if (id == zok::jam::kSubReceiverName) header->to = data;
    if (id == zok::jam::kSubSubject) header->subject = data;
    s += zok::jam::kSubfieldHeadSize + length;
  }
  // Leftover bytes too few for a subfield head mean the declared length does not end on a subfield
  // boundary.
  if (s != end) return false;
  *next = end;
  return true;
}

}  // namespace

// Categories come out in the map's sorted order, not the order found.
std::string Report::Categories() const {
  std::string categories;
  for (const auto& [category, details] : problems_) {
    categories += (categories.empty() ? "" : ",") + category;
  }
  return categories.empty() ? "none" : categories;
}

std::string Report::Details() const {
  std::string text;
  for (const auto& [category, details] : problems_) {
    for (const std::string& detail : details) text += category + ": " + detail + "\n";
  }
  return text;
}

// --- Hudson --------------------------------------------------------------------------

void CheckHudson(const std::string& directory, Report* report, std::vector<Found>* found) {
  namespace h = zok::hudson;
  // Only a missing separator is added, so "dir" and "dir/" name the same files; an empty directory
  // stays empty and names files in the working directory.
  const std::string dir = directory.empty() || directory.back() == '/' || directory.back() == '\\'
                              ? directory
                              : directory + "/";
  Bytes info, hdr, idx, toIdx, txt;
  const struct {
    const char* name;
    Bytes* bytes;
  } files[] = {{"MSGINFO.BBS", &info},
               {"MSGHDR.BBS", &hdr},
               {"MSGIDX.BBS", &idx},
               {"MSGTOIDX.BBS", &toIdx},
               {"MSGTXT.BBS", &txt}};
  bool missing = false;
  for (const auto& file : files) {
    if (!ReadWhole(dir + file.name, file.bytes)) {
      report->Add("file-missing", file.name);
      missing = true;
    }
  }
  // Every missing file is reported before giving up, so one run names them all.
  if (missing) return;
  if (info.size() != h::kInfoSize) {
    report->Add("info-size", "MSGINFO.BBS holds " + Num(info.size()) + " bytes");
    // A longer info file is still read by its fields; a shorter one cannot be.
    if (info.size() < h::kInfoSize) return;
  }
  const struct {
    const char* name;
    const Bytes& bytes;
    std::size_t record;
  } sized[] = {{"MSGHDR.BBS", hdr, h::kHeaderSize},
               {"MSGIDX.BBS", idx, h::kIndexSize},
               {"MSGTOIDX.BBS", toIdx, h::kToIndexSize},
               {"MSGTXT.BBS", txt, h::kTextBlockSize}};
  for (const auto& file : sized) {
    if (file.bytes.size() % file.record != 0) {
      report->Add("record-torn", std::string(file.name) + " ends inside a record");
    }
  }
  // The counts below take whole records only, so a torn tail already reported is not compared
  // again.
  const std::size_t headers = hdr.size() / h::kHeaderSize;
  const std::size_t indexes = idx.size() / h::kIndexSize;
  const std::size_t toIndexes = toIdx.size() / h::kToIndexSize;
  const std::size_t blocks = txt.size() / h::kTextBlockSize;
  if (indexes < headers) {
    report->Add("header-without-index", Num(headers) + " headers, " + Num(indexes) + " index");
  }
  if (indexes > headers) {
    report->Add("index-without-header", Num(headers) + " headers, " + Num(indexes) + " index");
  }
  if (toIndexes < headers) {
    report->Add("header-without-toindex",
                Num(headers) + " headers, " + Num(toIndexes) + " to-index");
  }
  if (toIndexes > headers) {
    report->Add("toindex-without-header",
                Num(headers) + " headers, " + Num(toIndexes) + " to-index");
  }

  const std::uint8_t* in = U8(info, 0);
  const std::uint16_t low = zok::GetLe16(in + h::kInfoLowMsg);
  const std::uint16_t high = zok::GetLe16(in + h::kInfoHighMsg);
  const std::uint16_t active = zok::GetLe16(in + h::kInfoActive);
  // One slot more than the boards, so board numbers 1 to kBoardCount index directly; slot 0 stays
  // unused.
  std::vector<int> boardCount(h::kBoardCount + 1, 0);
  int activeCount = 0;
  std::uint16_t maxNumber = 0;
  std::set<std::uint16_t> numbers;
  // Blocks the text of a message still in the base reaches, by the record that reaches
  // them. A message editor saves a changed text again at the end of MSGTXT.BBS, so texts
  // need not follow one another, but two live messages never share a block. A deleted
  // header may point anywhere: a repair retires a header another writer built on.
  std::map<std::size_t, std::size_t> blockOwner;
  std::size_t textEnd = 0;
  // `headers` as lastLive means no live record seen yet, so the first live message is not checked
  // for succession.
  std::size_t lastLive = headers;
  for (std::size_t i = 0; i < headers; ++i) {
    const std::uint8_t* r = U8(hdr, i * h::kHeaderSize);
    const std::uint16_t number = zok::GetLe16(r + h::kHdrMsgNum);
    const std::uint8_t board = r[h::kHdrBoard];
    const bool deleted = (r[h::kHdrMsgAttr] & h::kMsgAttrDeleted) != 0;
    const std::string where = "record " + Num(i) + " number " + Num(number);
    if (!deleted) {
      if (!numbers.insert(number).second) report->Add("number-duplicate", where);
      // Deleted records are skipped, so live numbers 5, deleted 6, live 7 reports 7 because 5 + 1
      // is 6.
      if (lastLive < headers && number != zok::GetLe16(U8(hdr, lastLive * h::kHeaderSize)) + 1) {
        report->Add("number-not-consecutive", where);
      }
      lastLive = i;
    }
    // Deleted headers raise the highest number too, matching how the info's highest counter is
    // compared below.
    maxNumber = std::max(maxNumber, number);
    if (!deleted) {
      ++activeCount;
      // A live message on a board outside 1 to kBoardCount counts as active but on no board.
      if (board >= 1 && board <= h::kBoardCount) ++boardCount[board];
    }
    if (i < indexes) {
      const std::uint8_t* e = U8(idx, i * h::kIndexSize);
      // The index entry of a deleted header must carry the deleted number, not the header's own.
      const std::uint16_t want = deleted ? h::kDeletedMsgNum : number;
      if (zok::GetLe16(e + h::kIdxMsgNum) != want || e[h::kIdxBoard] != board) {
        report->Add("index-mismatch", where + ": index holds " +
                                          Num(zok::GetLe16(e + h::kIdxMsgNum)) + " board " +
                                          Num(e[h::kIdxBoard]));
      }
    }
    // A received message may hold a different name in the to-index than in its header; only live
    // unreceived ones are compared.
    if (i < toIndexes && !deleted &&
        h::GetFieldText(U8(toIdx, i * h::kToIndexSize), h::kNameChars) !=
            h::GetFieldText(r + h::kHdrTo, h::kNameChars) &&
        (r[h::kHdrMsgAttr] & h::kMsgAttrReceived) == 0) {
      report->Add("toindex-mismatch", where);
    }
    const std::uint16_t first = zok::GetLe16(r + h::kHdrStartRec);
    const std::uint16_t count = zok::GetLe16(r + h::kHdrNumRecs);
    const std::size_t nextBlock = static_cast<std::size_t>(first) + count;
    // Every header, deleted or not, claims text up to its end, clipped to the file, so the blocks
    // behind all of them are the unreached ones.
    textEnd = std::max(textEnd, std::min(nextBlock, blocks));
    // A deleted header is no message any reader shows.
    if (deleted) continue;
    for (std::size_t b = first; b < nextBlock; ++b) {
      // Only the first shared block of a message is reported, hence the break.
      if (const auto [at, fresh] = blockOwner.emplace(b, i); !fresh) {
        report->Add("text-shared",
                    where + ": block " + Num(b) + " is record " + Num(at->second) + "'s text too");
        break;
      }
    }
    Found message{number, h::GetFieldText(r + h::kHdrTo, h::kNameChars),
                  h::GetFieldText(r + h::kHdrSubject, h::kSubjectChars), ""};
    // Text is read only when all its blocks exist; a message with none is reported but still
    // listed with empty text.
    if (count == 0 || nextBlock > blocks) {
      report->Add("text-out-of-range",
                  where + ": blocks " + Num(first) + "+" + Num(count) + " of " + Num(blocks));
    } else {
      for (std::size_t b = first; b < nextBlock; ++b) {
        const std::uint8_t* block = U8(txt, b * h::kTextBlockSize);
        // Each block starts with its length byte; all but the last must be full, the last may hold
        // fewer characters.
        if (b + 1 < nextBlock && block[0] != h::kTextBlockChars) {
          report->Add("text-block-short", where + ": block " + Num(b));
        }
        message.text.append(reinterpret_cast<const char*>(block + 1), block[0]);
      }
    }
    found->push_back(message);
  }
  if (textEnd < blocks) {
    report->Add("text-without-header",
                Num(blocks - textEnd) + " text blocks behind every message's text");
  }
  // The lowest counter is compared with the first header record, deleted or not.
  if (headers > 0 && low > zok::GetLe16(U8(hdr, 0))) {
    report->Add("info-low-above-messages", "lowest " + Num(low));
  }
  if (high < maxNumber) {
    report->Add("info-counters-behind",
                "highest " + Num(high) + ", messages up to " + Num(maxNumber));
  } else if (high > maxNumber) {
    report->Add("info-counters-ahead",
                "highest " + Num(high) + ", messages up to " + Num(maxNumber));
  }
  if (active != activeCount) {
    // The category tells the direction: a stored count below the counted messages is behind, above
    // is ahead.
    report->Add(active < activeCount ? "info-counters-behind" : "info-counters-ahead",
                "active " + Num(active) + ", " + Num(activeCount) + " messages");
  }
  for (int board = 1; board <= h::kBoardCount; ++board) {
    // BoardWord gives the offset of the board's word in the per-board counter array of the info
    // record.
    const std::uint16_t stored = zok::GetLe16(in + h::kInfoBoardActive + h::BoardWord(board));
    const int counted = boardCount[static_cast<std::size_t>(board)];
    if (stored != counted) {
      report->Add(
          stored < counted ? "info-counters-behind" : "info-counters-ahead",
          "board " + Num(board) + " active " + Num(stored) + ", " + Num(counted) + " messages");
    }
  }
}

// --- JAM -----------------------------------------------------------------------------

// What the format allows is no problem: a message another program deleted (its index
// record emptied to 0xFFFFFFFF, its header marked deleted and kept with its text), an
// old copy of a header an editor saved again elsewhere (marked deleted), a text no
// header reaches between two that are reached. The messages are those a reader finds:
// through an index record, not deleted.
void CheckJam(const std::string& base, Report* report, std::vector<Found>* found) {
  Bytes jhr, jdt, jdx;
  bool missing = false;
  // All three files are read first, so every missing one is reported.
  for (const auto& [extension, bytes] :
       {std::pair<const char*, Bytes*>{".JHR", &jhr}, {".JDT", &jdt}, {".JDX", &jdx}}) {
    if (!ReadWhole(base + extension, bytes)) {
      report->Add("file-missing", base + extension);
      missing = true;
    }
  }
  if (missing) return;
  // The header walk below starts right after the info block, and the counters are read from it.
  if (jhr.size() < zok::jam::kInfoSize ||
      !std::equal(jhr.begin(), jhr.begin() + 4, zok::jam::kSignature)) {
    report->Add("info-damaged", ".JHR holds " + Num(jhr.size()) + " bytes");
    return;
  }
  const std::uint32_t modCounter = zok::GetLe32(U8(jhr, zok::jam::kInfoModCounter));
  const std::uint32_t active = zok::GetLe32(U8(jhr, zok::jam::kInfoActiveMsgs));
  const std::uint32_t baseNumber = zok::GetLe32(U8(jhr, zok::jam::kInfoBaseMsgNum));
  if (jdx.size() % zok::jam::kIndexSize != 0)
    report->Add("record-torn", ".JDX ends inside a record");

  // Every header in the file, in the order written.
  std::map<std::size_t, JamHeader> headers;
  // Headers are parsed end to end; the first spot where no whole header fits stops the walk, so
  // later headers stay unknown.
  std::size_t at = zok::jam::kInfoSize;
  while (at < jhr.size()) {
    JamHeader header;
    std::size_t next;
    if (!ParseJamHeader(jhr, at, &header, &next)) {
      report->Add("header-torn",
                  "no whole header at .JHR offset " + Num(at) + " of " + Num(jhr.size()));
      break;
    }
    headers[at] = header;
    at = next;
  }

  const std::size_t indexes = jdx.size() / zok::jam::kIndexSize;
  std::set<std::size_t> referenced;
  std::size_t live = 0;
  // A message's number is the base number plus its index record's position: base 1, record 3 is
  // number 4.
  for (std::size_t k = 0; k < indexes; ++k) {
    const std::uint32_t crc = zok::GetLe32(U8(jdx, k * zok::jam::kIndexSize + zok::jam::kIdxToCrc));
    const std::uint32_t offset =
        zok::GetLe32(U8(jdx, k * zok::jam::kIndexSize + zok::jam::kIdxHeaderOffset));
    if (offset == zok::jam::kNoHeader) continue;  // a deleted message
    const std::int64_t number =
        static_cast<std::int64_t>(baseNumber) + static_cast<std::int64_t>(k);
    const std::string where = "index " + Num(k) + " (number " + Num(number) + ")";
    // An offset that is not the start of a parsed header counts as no header at all.
    const auto header = headers.find(offset);
    if (header == headers.end()) {
      report->Add("index-without-header", where + " points at .JHR offset " + Num(offset));
      continue;
    }
    if (!referenced.insert(offset).second) {
      report->Add("index-shares-header", where + " points at offset " + Num(offset));
    }
    if (header->second.number != number) {
      report->Add("index-header-number-mismatch",
                  where + " points at the header of number " + Num(header->second.number));
    }
    if (crc != zok::NameCrc(header->second.to)) report->Add("index-crc-mismatch", where);
    // An index record pointing at a deleted header counts as reached but not as live.
    if (!header->second.deleted) ++live;
  }

  std::set<std::int32_t> numbers;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> texts;  // offset, length, of live ones
  std::uint64_t textEnd = 0;  // the end of the text any header reaches
  // Walked in offset order, since the map is keyed by the header's place in .JHR.
  for (const auto& [offset, header] : headers) {
    const std::string where = "header at " + Num(offset) + " number " + Num(header.number);
    const bool reached = referenced.count(offset) != 0;
    if (!reached && !header.deleted) report->Add("header-without-index", where);
    // Summed in 64 bits, so a huge offset plus length cannot wrap and pass the check.
    if (static_cast<std::uint64_t>(header.textOffset) + header.textLength > jdt.size()) {
      report->Add("text-out-of-range", where);
      continue;
    }
    textEnd = std::max<std::uint64_t>(
        textEnd, static_cast<std::uint64_t>(header.textOffset) + header.textLength);
    // Unreached or deleted headers still count for textEnd above but are no messages.
    if (!reached || header.deleted) continue;
    if (!numbers.insert(header.number).second) report->Add("number-duplicate", where);
    found->push_back({header.number, header.to, header.subject,
                      jdt.substr(header.textOffset, header.textLength)});
    // An empty text cannot overlap, so it is left out of the overlap check.
    if (header.textLength > 0) texts.emplace_back(header.textOffset, header.textLength);
  }

  // No two messages share text. Behind the last text nothing may lie: that is what a
  // writer that stopped after appending its text leaves, and the next one cuts.
  std::sort(texts.begin(), texts.end());
  // Sorted by offset, a text overlaps when it starts before the furthest end so far: (0,100) then
  // (50,10) reports offset 50.
  std::uint64_t end = 0;
  for (const auto& [offset, length] : texts) {
    if (offset < end) report->Add("text-overlap", "text at .JDT offset " + Num(offset));
    end = std::max<std::uint64_t>(end, static_cast<std::uint64_t>(offset) + length);
  }
  // textEnd counts deleted and unreached headers too, so only bytes behind every header's text are
  // reported.
  if (textEnd < jdt.size()) {
    report->Add("text-without-header",
                Num(jdt.size() - textEnd) + " bytes at the end of .JDT, offset " + Num(textEnd));
  }

  // Every message written or deleted raised the modification counter once.
  if (active != live || modCounter < live) {
    // The modification counter may exceed the live messages, since deletions raise it too; active
    // 3, modified 5, live 2 is ahead.
    const bool behind = active < live || modCounter < live;
    report->Add(
        behind ? "info-counters-behind" : "info-counters-ahead",
        "active " + Num(active) + ", modified " + Num(modCounter) + ", " + Num(live) + " messages");
  }
}

// The text after its control lines (those beginning with byte 1), lines joined by "\n".
std::string Contents(const std::string& text) {
  // Lines end at CR; an LF right after a CR is dropped from the next line, so CR LF counts as one
  // break.
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\r', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.front() == '\n') line.erase(0, 1);
    // Empty lines are kept; only lines starting with byte 1 are dropped.
    if (line.empty() || line.front() != '\x01') out += line + "\\n";
    // A last line without CR ends the loop at size + 1, and a closing CR adds no empty line.
    at = end + 1;
  }
  return out;
}

}  // namespace zok::basecheck
