#include "msgbase/hudson/hudson_test_support.h"

#include <filesystem>

#include "gtest/gtest.h"
#include "msgbase/area_factory.h"

namespace zok::hudson_testing {

using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

namespace fs = std::filesystem;

// --- Files -------------------------------------------------------------------------

// Every file of the directory with its bytes: equal snapshots mean nothing changed.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = ReadBytes(entry.path().string());
  }
  return files;
}

std::set<std::string> FileNames(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

const std::set<std::string> kBaseFiles = {"MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS", "MSGTOIDX.BBS",
                                          "MSGTXT.BBS"};

// --- Records, spelled out field by field in file order -----------------------------

std::string Word(unsigned value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// A field of `size` bytes: the given bytes (length byte, characters and whatever the
// field still held after them), zero bytes after that.
std::string Field(std::size_t size, const std::string& bytes) {
  std::string field = bytes;
  field.resize(size, '\0');
  return field;
}

// MSGINFO.BBS: lowest, highest, active, then a count per board 1 to 200.
std::string Info(unsigned low, unsigned high, unsigned active,
                 const std::map<unsigned, unsigned>& boards) {
  std::string bytes = Word(low) + Word(high) + Word(active);
  for (unsigned board = 1; board <= 200; ++board) {
    auto it = boards.find(board);
    bytes += Word(it == boards.end() ? 0 : it->second);
  }
  return bytes;
}

std::string HeaderBytes(const Header& h) {
  std::string bytes = Word(h.number) + Word(h.replyTo) + Word(h.nextReply) + Word(h.timesRead) +
                      Word(h.startRec) + Word(h.numRecs) + Word(h.destNet) + Word(h.destNode) +
                      Word(h.origNet) + Word(h.origNode);
  bytes += static_cast<char>(h.destZone);
  bytes += static_cast<char>(h.origZone);
  bytes += Word(h.cost);
  bytes += static_cast<char>(h.msgAttr);
  bytes += static_cast<char>(h.netAttr);
  bytes += static_cast<char>(h.board);
  bytes += h.time + h.date + h.to + h.from + h.subject;
  EXPECT_EQ(bytes.size(), 187u);
  return bytes;
}

std::string IndexEntry(unsigned number, unsigned board) {
  return Word(number) + static_cast<char>(board);
}

// One MSGTXT.BBS record: the count and the characters, the rest zero.
std::string TextBlock(const std::string& chars) {
  return Field(256, static_cast<char>(chars.size()) + chars);
}

// The records of a text: 255 characters in every record but the last.
std::string TextBlocks(const std::string& text) {
  std::string bytes;
  for (std::size_t at = 0; at == 0 || at < text.size(); at += 255) {
    bytes += TextBlock(text.substr(at, 255));
  }
  return bytes;
}

// The little-endian word at `at` of `bytes`.
unsigned WordAt(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) |
         unsigned{static_cast<unsigned char>(bytes[at + 1])} << 8;
}

// Letters that change with the position, so a block out of place shows.
std::string Pattern(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}


void WriteBase(const ScratchDir& dir, const std::vector<StoredMessage>& messages, unsigned low,
               unsigned high, unsigned textRecords) {
  std::string headers;
  std::string index;
  std::string toIndex;
  std::map<unsigned, unsigned> boards;
  unsigned active = 0;
  for (const StoredMessage& m : messages) {
    Header h;
    h.number = m.number;
    h.board = m.board;
    h.msgAttr = m.msgAttr;
    h.to = Field(36, static_cast<char>(m.to.size()) + m.to);
    headers += HeaderBytes(h);
    const bool deleted = (m.msgAttr & 1) != 0;
    index += IndexEntry(deleted ? 65535 : m.number, m.board);
    toIndex += deleted ? Field(36, "\x0B* Deleted *") : h.to;
    if (!deleted) {
      ++active;
      ++boards[m.board];
    }
  }
  WriteBytes(dir / "MSGINFO.BBS", Info(low, high, active, boards));
  WriteBytes(dir / "MSGHDR.BBS", headers);
  WriteBytes(dir / "MSGIDX.BBS", index);
  WriteBytes(dir / "MSGTOIDX.BBS", toIndex);
  WriteBytes(dir / "MSGTXT.BBS", std::string(textRecords * 256, 'T'));
}

// --- Driving the base ----------------------------------------------------------------

std::string Location(int board, const ScratchDir& dir) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", board);
  return digits + dir.path();
}

std::unique_ptr<HudsonMessageBase> OpenBase(const ScratchDir& dir, int board) {
  std::unique_ptr<HudsonMessageBase> base = HudsonMessageBase::New();
  base->SetPath(Location(board, dir));
  EXPECT_EQ(base->Open(), kOk);
  return base;
}

// The calls of a posting, in the order the notification code makes them.
void Compose(MessageBase& base, const Post& post) {
  base.SetMailType(post.mailType);
  base.BeginMessage();
  base.SetFrom("Sysop");
  base.SetTo(post.to);
  base.SetSubject(post.subject);
  base.SetDate("03-07-94");
  base.SetTime("09:05:08");
  base.SetOutbound(post.outbound);
  base.SetReplyTo(0);
  base.SetPrivate(post.isPrivate);
  for (const std::string& line : post.lines) base.AppendLine(line);
}

ErrorCode PostTo(const ScratchDir& dir, int board, const Post& post) {
  AreaRef area;
  if (!OpenArea(&area, "H" + Location(board, dir))) return 9999;
  Compose(*area, post);
  const ErrorCode code = area->WriteMessage();
  if (!CloseArea(&area)) return 9998;
  return code;
}

// Byte `offset` of header record `record` as stored.
unsigned HeaderByte(const ScratchDir& dir, std::size_t record, std::size_t offset) {
  return static_cast<unsigned char>(ReadBytes(dir / "MSGHDR.BBS").at(record * 187 + offset));
}

}  // namespace zok::hudson_testing
