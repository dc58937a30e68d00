/*
 * Exercises the Hudson message base against real files in a scratch directory. Helpers spell out
 * the expected bytes of every record field by field and build whole bases by hand, and directory
 * snapshots prove that a refused or failed operation changed nothing. Messages are posted either
 * through the area factory with the "H" prefix or through a base opened directly, both with the
 * same composing calls. A TestPlatform installed with ScopedPlatform counts lock attempts, turns
 * pauses into counters and fails one write or every commit on demand, so retry limits and the
 * take-back of a half-written message run without waiting. Forked processes stand for other nodes:
 * several writers at once, and one that holds the lock half-way through an append.
 */
#include "msgbase/hudson/hudson_message_base.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foreign_lock.h"
#include "gtest/gtest.h"
#include "msgbase/area_factory.h"
#include "scratch_dir.h"
#include "support/platform.h"
#include "support/shared_file.h"

namespace zok {
namespace {

using testing::ForeignLock;
using testing::LockableElsewhere;
using testing::LockKind;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

namespace fs = std::filesystem;

// --- Files -------------------------------------------------------------------------

// Every file of the directory with its bytes: equal snapshots mean nothing changed.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // Keyed by file name, so a file that appears, vanishes or changes in a single byte makes two
  // snapshots differ; only the top level of the directory is read.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = ReadBytes(entry.path().string());
  }
  return files;
}

// Names only, as a set, so a test can prove that no extra file such as an export file was created
// and that existing spellings were kept.
std::set<std::string> FileNames(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The spellings a base created by Open gets, as OpenCreatesMissingBase checks.
const std::set<std::string> kBaseFiles = {"MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS", "MSGTOIDX.BBS",
                                          "MSGTXT.BBS"};

// --- Records, spelled out field by field in file order -----------------------------

std::string Word(unsigned value) {
  // Low byte first, keeping only the low 16 bits: 300 (0x012C) gives the bytes 0x2C, 0x01, and
  // 0x12345 gives 0x45, 0x23.
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// A field of `size` bytes: the given bytes (length byte, characters and whatever the
// field still held after them), zero bytes after that.
std::string Field(std::size_t size, const std::string& bytes) {
  std::string field = bytes;
  // Longer input is cut to `size` and shorter input padded with zero bytes, so every field comes
  // out at its exact width.
  field.resize(size, '\0');
  return field;
}

// MSGINFO.BBS: lowest, highest, active, then a count per board 1 to 200.
std::string Info(unsigned low, unsigned high, unsigned active,
                 const std::map<unsigned, unsigned>& boards = {}) {
  // Three words and 200 board words make 406 bytes; the lock range the tests check, bytes 406 and
  // 407, lies just past them.
  std::string bytes = Word(low) + Word(high) + Word(active);
  for (unsigned board = 1; board <= 200; ++board) {
    auto it = boards.find(board);
    // A board missing from the map counts 0.
    bytes += Word(it == boards.end() ? 0 : it->second);
  }
  return bytes;
}

// One MSGHDR.BBS record as plain values; the defaults are zero numbers, a zero date and time and
// "* Blank *" names, which each test then changes field by field.
struct Header {
  unsigned number = 0;
  unsigned replyTo = 0;
  unsigned nextReply = 0;
  unsigned timesRead = 0;
  unsigned startRec = 0;
  unsigned numRecs = 0;
  unsigned destNet = 0;
  unsigned destNode = 0;
  unsigned origNet = 0;
  unsigned origNode = 0;
  unsigned destZone = 0;
  unsigned origZone = 0;
  unsigned cost = 0;
  unsigned msgAttr = 0;
  unsigned netAttr = 0;
  unsigned board = 0;
  std::string time = Field(6,
                           "\x05"
                           "00:00");
  std::string date = Field(9,
                           "\x08"
                           "00-00-00");
  std::string to = Field(36, "\x09* Blank *");
  std::string from = Field(36, "\x09* Blank *");
  std::string subject = Field(73, "\x09* Blank *");
};

std::string HeaderBytes(const Header& h) {
  // Offsets used by other tests follow from this order: number at 0, first text record at 8,
  // record count at 10, msgAttr at 24, board at 26, the to-name at 42 and the subject's length
  // byte at 114.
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
  // The fixed widths add up to 187 bytes, so any field given the wrong width shows here.
  EXPECT_EQ(bytes.size(), 187u);
  return bytes;
}

std::string IndexEntry(unsigned number, unsigned board) {
  // Three bytes per entry, the number word and the board byte; WriteBase and the delete test put
  // 65535 as the number of a deleted message.
  return Word(number) + static_cast<char>(board);
}

// One MSGTXT.BBS record: the count and the characters, the rest zero.
std::string TextBlock(const std::string& chars) {
  // The count is one byte, so at most 255 characters fit; "Hi\r" gives the byte 3, the three
  // characters and 252 zero bytes.
  return Field(256, static_cast<char>(chars.size()) + chars);
}

// The records of a text: 255 characters in every record but the last.
std::string TextBlocks(const std::string& text) {
  std::string bytes;
  // The `at == 0` test makes an empty text still give one record, of count 0; 300 characters give
  // records of 255 and 45.
  for (std::size_t at = 0; at == 0 || at < text.size(); at += 255) {
    bytes += TextBlock(text.substr(at, 255));
  }
  return bytes;
}

// Letters that change with the position, so a block out of place shows.
// The little-endian word at `at` of `bytes`.
unsigned WordAt(const std::string& bytes, std::size_t at) {
  // Used on header bytes: WordAt(h, 8) is the first text record and WordAt(h, 10) the record
  // count.
  return static_cast<unsigned char>(bytes[at]) |
         unsigned{static_cast<unsigned char>(bytes[at + 1])} << 8;
}

std::string Pattern(std::size_t length) {
  std::string text;
  // The letters run a to z and start again, with no blank, so ReadLine finds no blank to wrap at
  // and must cut at its maximum; Pattern(28) is "abcdefghijklmnopqrstuvwxyzab".
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// A base whose files the test writes itself.
struct StoredMessage {
  // Header records follow the order of the vector; bit 0 of msgAttr marks the message deleted.
  unsigned number;
  unsigned board;
  std::string to = "Someone";
  unsigned msgAttr = 0;
};

// Writes all five files in agreement: one header, index entry and to-index entry per message, and
// counters that count only the undeleted ones. `low` and `high` are taken as given, and the text
// file is `textRecords` filler records that no header points at, since every header keeps startRec
// and numRecs 0.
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
    // The to-name field here holds the length byte and the name, zero padded, not the tail of the
    // "* Blank *" default.
    h.to = Field(36, static_cast<char>(m.to.size()) + m.to);
    headers += HeaderBytes(h);
    const bool deleted = (m.msgAttr & 1) != 0;
    // A deleted message keeps its header but shows 65535 in the index and "* Deleted *" in the
    // to-index, the same way DeleteMessage leaves it in DeleteAndRewriteHeader.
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
  // The board as three digits before the directory: board 7 and "/tmp/d" give "007/tmp/d", and the
  // base takes its board from these digits.
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", board);
  return digits + dir.path();
}

// With EXPECT rather than ASSERT, a failed Open is reported but the base is still returned for the
// test to go on with.
std::unique_ptr<HudsonMessageBase> OpenBase(const ScratchDir& dir, int board) {
  std::unique_ptr<HudsonMessageBase> base = HudsonMessageBase::New();
  base->SetPath(Location(board, dir));
  EXPECT_EQ(base->Open(), kOk);
  return base;
}

// A local message by default; outbound matters only for echomail and netmail, as
// ExportEntriesByKindOfMail shows.
struct Post {
  std::string to = "John Doe";
  std::string subject = "Level raised";
  std::vector<std::string> lines = {};
  bool isPrivate = false;
  std::uint8_t mailType = kMailLocal;
  bool outbound = true;
};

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
  // AppendLine ends each line with a carriage return, which is why the stored texts in these tests
  // end in "\r".
  for (const std::string& line : post.lines) base.AppendLine(line);
}

// 9999 and 9998 are no codes of the base, so a failure to open or close the area cannot pass for a
// write error; a failing close hides the write's own code.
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
  // Reads the whole header file each time; at() throws when the record or offset lies past its
  // end. Offset 24 is msgAttr.
  return static_cast<unsigned char>(ReadBytes(dir / "MSGHDR.BBS").at(record * 187 + offset));
}

// --- Other processes and a platform with faults ---------------------------------------

// Counts lock attempts and pauses without pausing, and can fail one write of a given
// size after placing part of it, like a disk that fills up half way.
class TestPlatform : public PlatformWrapper {
 public:
  // Every call not overridden here goes to the real platform, so the files and locks are real.
  TestPlatform() : PlatformWrapper(RealPlatform()) {}

  // Only counted: a retry loop that would wait 15 seconds ends at once, and sleptMs shows how long
  // it asked to wait.
  void SleepMs(int milliseconds) override {
    ++sleeps;
    sleptMs += milliseconds;
  }
  ErrorCode LockRange(int fd, std::int64_t start, std::int64_t length) override {
    ++lockAttempts;
    return PlatformWrapper::LockRange(fd, start, length);
  }
  // Fails the first write whose byte count equals failWriteOf, then disarms itself, so a later
  // retry in the same test succeeds and the test can check the failure was reached. The sizes
  // differ by kind of write (187 header, 36 to-index, 3 index, 256 per text record, 2 export word,
  // 406 info), so the size alone picks the write. With writePartly the first half reaches the
  // file, leaving a torn record that must be taken back.
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override {
    if (failWriteOf != 0 && count == failWriteOf) {
      failWriteOf = 0;
      if (writePartly) (void)PlatformWrapper::WriteAt(fd, offset, buffer, count / 2);
      return kDiskFull;
    }
    return PlatformWrapper::WriteAt(fd, offset, buffer, count);
  }
  // Fails every commit while syncFault is set, not only the first.
  ErrorCode Sync(int fd) override {
    return syncFault != kOk ? syncFault : PlatformWrapper::Sync(fd);
  }

  int sleeps = 0;
  int sleptMs = 0;  // asked for, never waited
  int lockAttempts = 0;
  ErrorCode syncFault = kOk;  // every commit answers it
  // 0 means no write fails.
  std::size_t failWriteOf = 0;
  bool writePartly = true;
};

// --- Writing -------------------------------------------------------------------------

TEST(HudsonWriteTest, FirstAndSecondMessageByteForByte) {
  ScratchDir dir;
  ASSERT_EQ(PostTo(dir, 7,
                   {.to = "John Doe",
                    .subject = "Level raised",
                    .lines = {"\x01PID: ZOK 1.0", "Hello John"},
                    .isPrivate = true}),
            kOk);

  // Names shorter than "* Blank *" leave its tail behind the length byte.
  Header first;
  first.number = 1;
  first.startRec = 0;
  first.numRecs = 1;
  first.msgAttr = 0x08;  // private; local mail clears the export bits
  first.board = 7;
  // The 6-byte field holds the length byte and five characters, so "09:05:08" is stored as
  // "09:05".
  first.time = Field(6,
                     "\x05"
                     "09:05");
  first.date = Field(9,
                     "\x08"
                     "03-07-94");
  first.to = Field(36,
                   "\x08"
                   "John Doe*");
  // "Sysop" covers five of the nine characters of "* Blank *", leaving "nk *" behind; "John Doe"
  // above covers eight and leaves the final "*".
  first.from = Field(36,
                     "\x05"
                     "Sysopnk *");
  first.subject = Field(73,
                        "\x0C"
                        "Level raised");
  // Both lines with their carriage returns come to 26 characters, one record.
  const std::string firstText = TextBlock("\x01PID: ZOK 1.0\rHello John\r");

  EXPECT_EQ(FileNames(dir.path()), kBaseFiles);
  // Low 1, high 1, one active message, counted for board 7.
  EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 1, 1, {{7, 1}}));
  EXPECT_EQ(ReadBytes(dir / "MSGHDR.BBS"), HeaderBytes(first));
  EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS"), IndexEntry(1, 7));
  EXPECT_EQ(ReadBytes(dir / "MSGTOIDX.BBS"), first.to);
  EXPECT_EQ(ReadBytes(dir / "MSGTXT.BBS"), firstText);

  // Board 3, a text of two records that lands after the first message's record.
  const std::string line = Pattern(299);
  // 299 letters and the closing carriage return make 300 characters: 255 in text record 1 and 45
  // in record 2, after the first message's record 0.
  ASSERT_EQ(PostTo(dir, 3, {.to = "Jane Roe", .subject = "Second", .lines = {line}}), kOk);

  Header second;
  second.number = 2;
  second.startRec = 1;
  second.numRecs = 2;
  second.msgAttr = 0x00;
  second.board = 3;
  second.time = Field(6,
                      "\x05"
                      "09:05");
  second.date = Field(9,
                      "\x08"
                      "03-07-94");
  second.to = Field(36,
                    "\x08"
                    "Jane Roe*");
  second.from = Field(36,
                      "\x05"
                      "Sysopnk *");
  // "Second" covers six characters of "* Blank *", so "k *" remains.
  second.subject = Field(73,
                         "\x06"
                         "Secondk *");

  EXPECT_EQ(FileNames(dir.path()), kBaseFiles);
  EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 2, 2, {{3, 1}, {7, 1}}));
  EXPECT_EQ(ReadBytes(dir / "MSGHDR.BBS"), HeaderBytes(first) + HeaderBytes(second));
  EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS"), IndexEntry(1, 7) + IndexEntry(2, 3));
  EXPECT_EQ(ReadBytes(dir / "MSGTOIDX.BBS"), first.to + second.to);
  EXPECT_EQ(ReadBytes(dir / "MSGTXT.BBS"),
            firstText + TextBlock(line.substr(0, 255)) + TextBlock(line.substr(255) + "\r"));
}

TEST(HudsonWriteTest, OpenCreatesMissingBase) {
  ScratchDir dir;
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  EXPECT_EQ(FileNames(dir.path()), kBaseFiles);
  // Low 1 and high 0 mark an empty base; the other four files are empty.
  EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 0, 0));
  for (const char* name : {"MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"}) {
    EXPECT_EQ(ReadBytes(dir / name), "") << name;
  }
  EXPECT_EQ(base->GetLowMsgNumber(), 1);
  EXPECT_EQ(base->GetHighMsgNumber(), 0);
  EXPECT_EQ(base->Close(), kOk);
}

TEST(HudsonWriteTest, FilesInAnySpellingAreTheSameBase) {
  ScratchDir dir;
  WriteBase(dir, {{1, 7}}, 1, 1, 1);
  const std::map<std::string, std::string> renames = {{"MSGINFO.BBS", "MsgInfo.Bbs"},
                                                      {"MSGHDR.BBS", "MsgHdr.Bbs"},
                                                      {"MSGIDX.BBS", "msgidx.bbs"},
                                                      {"MSGTOIDX.BBS", "MsgToIdx.Bbs"},
                                                      {"MSGTXT.BBS", "msgtxt.BBS"}};
  // The base must find its files whatever their case and write to them under their own names,
  // creating no upper-case copies.
  for (const auto& [from, to] : renames) fs::rename(dir / from, dir / to);

  ASSERT_EQ(PostTo(dir, 7, {}), kOk);
  EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"MsgInfo.Bbs", "MsgHdr.Bbs", "msgidx.bbs",
                                                          "MsgToIdx.Bbs", "msgtxt.BBS"}));
  EXPECT_EQ(ReadBytes(dir / "MsgInfo.Bbs"), Info(1, 2, 2, {{7, 2}}));
  EXPECT_EQ(ReadBytes(dir / "MsgHdr.Bbs").size(), 2u * 187);
  EXPECT_EQ(ReadBytes(dir / "msgidx.bbs"), IndexEntry(1, 7) + IndexEntry(2, 7));
}

TEST(HudsonWriteTest, InconsistentBaseIsNeitherOpenedNorRepaired) {
  const struct {
    const char* what;
    std::function<void(const ScratchDir&)> spoil;
  } cases[] = {
      {"header file missing", [](const ScratchDir& d) { fs::remove(d / "MSGHDR.BBS"); }},
      {"text file missing", [](const ScratchDir& d) { fs::remove(d / "MSGTXT.BBS"); }},
      {"index missing", [](const ScratchDir& d) { fs::remove(d / "MSGIDX.BBS"); }},
      {"to-index missing", [](const ScratchDir& d) { fs::remove(d / "MSGTOIDX.BBS"); }},
      {"info missing, the rest there", [](const ScratchDir& d) { fs::remove(d / "MSGINFO.BBS"); }},
      {"info of 405 bytes", [](const ScratchDir& d) { fs::resize_file(d / "MSGINFO.BBS", 405); }},
      {"info of 407 bytes", [](const ScratchDir& d) { fs::resize_file(d / "MSGINFO.BBS", 407); }},
      {"10 headers, 9 index entries",
       [](const ScratchDir& d) { fs::resize_file(d / "MSGIDX.BBS", 9 * 3); }},
      {"10 headers, 11 to-index entries",
       [](const ScratchDir& d) { fs::resize_file(d / "MSGTOIDX.BBS", 11 * 36); }},
      {"9 headers and a part",
       [](const ScratchDir& d) { fs::resize_file(d / "MSGHDR.BBS", 10 * 187 - 1); }},
  };
  // Each case spoils a base of ten messages on board 7 in one way; Open must refuse it and leave
  // every file, present or missing, as it was.
  for (const auto& c : cases) {
    ScratchDir dir;
    std::vector<StoredMessage> ten;
    for (unsigned n = 1; n <= 10; ++n) ten.push_back({n, 7});
    WriteBase(dir, ten, 1, 10, 10);
    c.spoil(dir);
    // Taken after spoiling, so it proves Open neither created a missing file nor cut or extended a
    // present one.
    const auto before = Snapshot(dir.path());
    std::unique_ptr<HudsonMessageBase> base = HudsonMessageBase::New();
    base->SetPath(Location(7, dir));
    // A missing MSGINFO.BBS is refused too: with the other files there, the base is not created
    // afresh.
    EXPECT_EQ(base->Open(), kHudsonInconsistent) << c.what;
    EXPECT_EQ(Snapshot(dir.path()), before) << c.what;
  }
}

TEST(HudsonWriteTest, TextLengthsAndTheBufferLimit) {
  // 64 records of 255 characters, 16320 in all, the whole buffer.
  const std::string full = Pattern(64 * 255);
  const struct {
    const char* what;
    std::function<void(MessageBase&)> append;
    std::string stored;  // the text as it reaches MSGTXT.BBS
    ErrorCode code;
  } cases[] = {
      {"no text: one record of count 0, no carriage return added", [](MessageBase&) {}, "", kOk},
      {"254 characters and a carriage return fill one record",
       [](MessageBase& b) { b.AppendLine(std::string(254, 'a')); }, std::string(254, 'a') + "\r",
       kOk},
      {"255 characters get the carriage return in a second record",
       [](MessageBase& b) { b.AppendText(std::string(255, 'b')); }, std::string(255, 'b') + "\r",
       kOk},
      {"line feeds and soft ends do not count as a line end",
       [](MessageBase& b) { b.AppendText("x\r\n\x8D"); }, "x\r\n\x8D", kOk},
      {"64 full records", [&](MessageBase& b) { b.AppendLine(full.substr(0, full.size() - 1)); },
       full.substr(0, full.size() - 1) + "\r", kOk},
      {"64 full records and no room for the closing carriage return",
       [&](MessageBase& b) { b.AppendText(full); }, "", kHudsonTextTooLong},
      {"far beyond the buffer", [&](MessageBase& b) { b.AppendLine(full + full); }, "",
       kHudsonTextTooLong},
  };
  // The snapshot is taken just before WriteMessage, so a refused text is shown to leave the
  // directory unchanged.
  for (const auto& c : cases) {
    ScratchDir dir;
    std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
    Compose(*base, {});
    c.append(*base);
    const auto before = Snapshot(dir.path());
    ASSERT_EQ(base->WriteMessage(), c.code) << c.what;
    if (c.code != kOk) {
      EXPECT_EQ(Snapshot(dir.path()), before) << c.what;
      continue;
    }
    EXPECT_EQ(ReadBytes(dir / "MSGTXT.BBS"), TextBlocks(c.stored)) << c.what;
    const std::string header = ReadBytes(dir / "MSGHDR.BBS");
    // The record count is the ceiling of length / 255, and 1 for an empty text: 255 characters and
    // the carriage return give (256 + 254) / 255 = 2, empty gives 0 + 1. The first record is 0 in
    // a new base.
    EXPECT_EQ(header.substr(8, 4), Word(0) + Word((c.stored.size() + 254) / 255 + c.stored.empty()))
        << c.what;
  }
}

TEST(HudsonWriteTest, DateTimeAddressesAndPointLines) {
  ScratchDir dir;
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  Compose(*base, {.lines = {"Body"}});
  base->SetTime("09:05:08");
  base->SetDate("03-07-94");
  base->SetOrig({2, 280, 5, 0});  // point 0: no line
  base->SetDest({2, 280, 1, 2});  // point 2: a TOPT line
  base->SetCost(300);
  base->SetCrash(true);
  base->SetKillSent(true);
  ASSERT_EQ(base->WriteMessage(), kOk);

  Header h;
  h.number = 1;
  h.numRecs = 1;
  h.destNet = 280;
  h.destNode = 1;
  h.origNet = 280;
  h.origNode = 5;
  h.destZone = 2;
  h.origZone = 2;
  h.cost = 300;
  // Crash and kill-sent together give these two net bits; msgAttr stays 0 for a local, not private
  // message.
  h.netAttr = 0x08 | 0x01;
  h.board = 7;
  h.time = Field(6,
                 "\x05"
                 "09:05");
  h.date = Field(9,
                 "\x08"
                 "03-07-94");
  h.to = Field(36,
               "\x08"
               "John Doe*");
  h.from = Field(36,
                 "\x05"
                 "Sysopnk *");
  h.subject = Field(73,
                    "\x0C"
                    "Level raised");
  EXPECT_EQ(ReadBytes(dir / "MSGHDR.BBS"), HeaderBytes(h));
  // The destination's point 2 adds a "\x01TOPT 2" line after the body, in the same record; the
  // origin's point 0 adds no line.
  EXPECT_EQ(ReadBytes(dir / "MSGTXT.BBS"), TextBlock("Body\r\x01TOPT 2\r"));
}

// Each case posts a first message, header record 0, and then the one under test, header record 1;
// an export file gets that record index as one word, after any bytes it already held.
TEST(HudsonWriteTest, ExportEntriesByKindOfMail) {
  const struct {
    const char* what;
    std::uint8_t mailType;
    bool outbound;
    unsigned msgAttr;
    const char* exportFile;  // nullptr: neither file is touched
    std::string before;      // the export file's bytes before, "" when missing
  } cases[] = {
      {"local", kMailLocal, true, 0x00, nullptr, ""},
      {"echomail for export, file created", kMailEcho, true, 0x20, "ECHOMAIL.BBS", ""},
      {"echomail for export, file appended", kMailEcho, true, 0x20, "ECHOMAIL.BBS", Word(7)},
      {"echomail kept here", kMailEcho, false, 0x00, nullptr, ""},
      {"netmail for export", kMailNet, true, 0x06, "NETMAIL.BBS", ""},
      {"netmail without export", kMailNet, false, 0x04, nullptr, ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    ASSERT_EQ(PostTo(dir, 7, {}), kOk);  // header record 0
    if (!c.before.empty()) WriteBytes(dir / c.exportFile, c.before);
    ASSERT_EQ(PostTo(dir, 7, {.mailType = c.mailType, .outbound = c.outbound}), kOk) << c.what;
    // msgAttr is 0x20 for echomail to export and 0x04 for netmail, plus 0x02 when the netmail is
    // exported; local mail and echomail kept here get none.
    EXPECT_EQ(HeaderByte(dir, 1, 24), c.msgAttr) << c.what;
    std::set<std::string> expected = kBaseFiles;
    if (c.exportFile != nullptr) {
      expected.insert(c.exportFile);
      EXPECT_EQ(ReadBytes(dir / c.exportFile), c.before + Word(1)) << c.what;
    }
    EXPECT_EQ(FileNames(dir.path()), expected) << c.what;
  }
}

// Three stored messages numbered 39 to 41 and five text records: the new message takes number 42,
// header record 3 and text record 5, while the lowest number stays 39.
TEST(HudsonWriteTest, NumbersAndRecordsContinueAfterThoseThere) {
  ScratchDir dir;
  WriteBase(dir, {{39, 7}, {40, 3}, {41, 7}}, 39, 41, 5);
  ASSERT_EQ(PostTo(dir, 7, {.lines = {"Hi"}}), kOk);
  EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(39, 42, 4, {{3, 1}, {7, 3}}));
  const std::string headers = ReadBytes(dir / "MSGHDR.BBS");
  ASSERT_EQ(headers.size(), 4u * 187);
  EXPECT_EQ(headers.substr(3 * 187, 2), Word(42));
  EXPECT_EQ(headers.substr(3 * 187 + 8, 4), Word(5) + Word(1));  // first record, count
  // Byte 9 is where the fourth 3-byte index entry starts.
  EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS").substr(9), IndexEntry(42, 7));
  EXPECT_EQ(ReadBytes(dir / "MSGTXT.BBS").substr(5 * 256), TextBlock("Hi\r"));
}

TEST(HudsonWriteTest, FullTextFileRefusesWithoutLockingOrChanging) {
  ScratchDir dir;
  ASSERT_EQ(OpenBase(dir, 7)->Close(), kOk);
  const std::string text = dir / "MSGTXT.BBS";

  // 65281 records, one past the most the base takes; resize_file leaves the file sparse, so it
  // takes no disk space.
  fs::resize_file(text, 65281ull * 256);  // sparse
  const auto before = Snapshot(dir.path());
  {
    TestPlatform platform;
    ScopedPlatform scoped(platform);
    std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
    Compose(*base, {.lines = {"Hi"}});
    EXPECT_EQ(base->WriteMessage(), kHudsonTextFileFull);
    // The refusal comes before the base tries the lock at all.
    EXPECT_EQ(platform.lockAttempts, 0);
  }
  EXPECT_EQ(Snapshot(dir.path()), before);

  // One record less still takes a message, the first text record being 65280.
  fs::resize_file(text, 65280ull * 256);
  // With 65280 records the new text starts at record 65280, and the file grows to 65281 records.
  ASSERT_EQ(PostTo(dir, 7, {.lines = {"Hi"}}), kOk);
  EXPECT_EQ(ReadBytes(dir / "MSGHDR.BBS").substr(8, 4), Word(65280) + Word(1));
  EXPECT_EQ(fs::file_size(text), 65281ull * 256);
}

// Digits that are not a board from 1 to 200 fail Open and the area factory with no file created;
// the edges 1 and 200 are accepted and counted for their own board.
TEST(HudsonWriteTest, BoardOutsideOneTo200IsRefusedBeforeAnyFileIsTouched) {
  const struct {
    const char* digits;
    ErrorCode code;
    unsigned board;
  } cases[] = {
      {"000", kHudsonBadBoard, 0},
      {"201", kHudsonBadBoard, 0},
      {"abc", kHudsonBadBoard, 0},
      {"", kHudsonBadBoard, 0},
      {"001", kOk, 1},
      {"200", kOk, 200},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::unique_ptr<HudsonMessageBase> base = HudsonMessageBase::New();
    base->SetPath(c.digits + dir.path());
    ASSERT_EQ(base->Open(), c.code) << c.digits;
    if (c.code != kOk) {
      EXPECT_TRUE(FileNames(dir.path()).empty()) << c.digits;
      AreaRef area;
      EXPECT_FALSE(OpenArea(&area, std::string("H") + c.digits + dir.path()));
      EXPECT_EQ(area, nullptr);
      continue;
    }
    Compose(*base, {});
    ASSERT_EQ(base->WriteMessage(), kOk);
    EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 1, 1, {{c.board, 1}})) << c.digits;
    EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS"), IndexEntry(1, c.board)) << c.digits;
  }
}

TEST(HudsonWriteTest, LongDirectoryIsKeptUpTo124Characters) {
  ScratchDir dir;
  std::string deep = dir.path();
  while (deep.size() < 118) deep += "/abcdefghij";
  // A 118-character directory is kept whole, with a backslash added.
  deep.resize(118);
  fs::create_directories(deep);
  std::unique_ptr<HudsonMessageBase> base = HudsonMessageBase::New();
  base->SetPath("007" + deep);
  EXPECT_EQ(base->path(), deep + "\\");
  ASSERT_EQ(base->Open(), kOk);
  EXPECT_TRUE(fs::exists(deep + "/MSGINFO.BBS"));

  // 138 characters are cut to the first 124, then the backslash is added.
  base->SetPath("007" + deep + std::string(20, 'x'));
  EXPECT_EQ(base->path(), (deep + std::string(20, 'x')).substr(0, 124) + "\\");
  EXPECT_EQ(base->Close(), kOk);
}

// --- Reading, seeking, searching, deleting ---------------------------------------------

TEST(HudsonReadTest, WrittenMessageReadsBack) {
  ScratchDir dir;
  // The board 3 message takes header record 0 and number 1, so the board 7 message is record 1,
  // number 2, and SeekFirst(1) on board 7 must pass over the other board's.
  ASSERT_EQ(PostTo(dir, 3, {.to = "Other"}), kOk);
  {
    std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
    Compose(*base, {.to = "John Doe",
                    .subject = "Level raised",
                    .lines = {"\x01PID: ZOK 1.0", "First line", "", Pattern(600)},
                    .isPrivate = true});
    base->SetDest({2, 280, 1, 0});
    ASSERT_EQ(base->WriteMessage(), kOk);
    ASSERT_EQ(base->Close(), kOk);
  }
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  base->SeekFirst(1);
  ASSERT_TRUE(base->SeekFound());
  EXPECT_EQ(base->GetMessagePos(), 1);
  base->ReadHeader();
  EXPECT_EQ(base->LastError(), kOk);
  EXPECT_EQ(base->GetMsgNumber(), 2);
  EXPECT_EQ(base->GetFrom(), "Sysop");
  EXPECT_EQ(base->GetTo(), "John Doe");
  EXPECT_EQ(base->GetSubject(), "Level raised");
  EXPECT_EQ(base->GetDate(), "03-07-94");
  // The stored time has no seconds.
  EXPECT_EQ(base->GetTime(), "09:05");
  EXPECT_EQ(base->GetBoard(), 7);
  EXPECT_TRUE(base->IsPrivate());
  EXPECT_FALSE(base->IsDeleted());
  NetAddress dest;
  base->GetDest(&dest);
  EXPECT_EQ(AddressToText(dest), "2:280/1");

  base->BeginTextRead();
  EXPECT_EQ(base->LastError(), kOk);
  // ReadLine drops the carriage return that ends each line, and the empty line comes back as "".
  EXPECT_EQ(base->ReadLine(79), "\x01PID: ZOK 1.0");
  EXPECT_EQ(base->ReadLine(79), "First line");
  EXPECT_FALSE(base->LastLineWrapped());
  EXPECT_EQ(base->ReadLine(79), "");
  // 600 characters without a blank, across three records, cut at the maximum.
  const std::string long_line = Pattern(600);
  // 600 letters read at most 255 at a time come back as 255, 255 and 90, with the wrap flag set on
  // the cut lines only.
  EXPECT_EQ(base->ReadLine(255), long_line.substr(0, 255));
  EXPECT_TRUE(base->LastLineWrapped());
  EXPECT_EQ(base->ReadLine(255), long_line.substr(255, 255));
  EXPECT_EQ(base->ReadLine(255), long_line.substr(510));
  EXPECT_FALSE(base->LastLineWrapped());
  EXPECT_FALSE(base->EndOfText());
  // After the last line EndOfText is still false; one more ReadChar returns '\0' and only then
  // does EndOfText turn true.
  EXPECT_EQ(base->ReadChar(), '\0');
  EXPECT_TRUE(base->EndOfText());
}

TEST(HudsonReadTest, WritingWithoutBeginMessageAfterReadingIsRefused) {
  ScratchDir dir;
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  Compose(*base, {});
  // 16319 letters and the carriage return WriteMessage adds fill all 64 records exactly.
  base->AppendText(Pattern(64 * 255 - 1));
  ASSERT_EQ(base->WriteMessage(), kOk);
  base->BeginTextRead();
  while (!base->EndOfText()) (void)base->ReadChar();  // the reader stands past block 64
  const auto before = Snapshot(dir.path());
  // Without BeginMessage the text position is still the reader's, past the buffer, and
  // WriteMessage refuses; setting the position to 0 is refused as well, and no file changes.
  EXPECT_EQ(base->WriteMessage(), kHudsonTextTooLong);
  base->SetTextPos(0);
  EXPECT_EQ(base->WriteMessage(), kHudsonTextTooLong);
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// A text position packs block and character into 32 bits: every value set, including
// the negative ones a caller may hand over, reads back unchanged.
TEST(HudsonReadTest, TextPositionsRoundTripOverTheWholeRange) {
  std::unique_ptr<HudsonMessageBase> base = HudsonMessageBase::New();
  // 64 * 65536 + 255 is block 64, character 255; -1 and 0x80000000 check that the sign bit
  // survives the split into block and character.
  for (const std::int32_t position :
       {0, 65536 + 1, 64 * 65536 + 255, 0x7FFF0000, 0x7FFFFFFF, -1, -65536,
        static_cast<std::int32_t>(0x80000000u), static_cast<std::int32_t>(0xFFFF0001u)}) {
    base->SetTextPos(position);
    EXPECT_EQ(base->GetTextPos(), position);
  }
}

TEST(HudsonReadTest, ReadLineWrapsAfterTheLastBlank) {
  const struct {
    std::string text;
    int max;
    std::vector<std::pair<std::string, bool>> lines;  // line, wrapped
  } cases[] = {
      {"The quick brown fox jumps over the lazy dog\r",
       20,
       {{"The quick brown fox ", true}, {"jumps over the lazy ", true}, {"dog", false}}},
      // No blank to break at: cut at the maximum; the blank that starts the next line
      // is dropped, once.
      {"aaaaaaaaaa  bbbbbbbbbbb\r",
       10,
       {{"aaaaaaaaaa", true}, {" bbbbbbbbb", true}, {"bb", false}}},
      {"exactly\r", 7, {{"exactly", false}}},
      {"ab\n\x8D"
       "cd\rnext\r",
       79,
       {{"abcd", false}, {"next", false}}},
  };
  // Maximum 20: the cut falls after the last blank within 20 characters and that blank stays at
  // the line's end, as in "The quick brown fox ". The last case shows a line feed and 0x8D dropped
  // in reading, so "ab\n\x8Dcd" comes back as "abcd".
  for (const auto& c : cases) {
    ScratchDir dir;
    std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
    Compose(*base, {});
    base->AppendText(c.text);
    ASSERT_EQ(base->WriteMessage(), kOk);
    base->BeginTextRead();
    for (const auto& [line, wrapped] : c.lines) {
      EXPECT_EQ(base->ReadLine(c.max), line) << c.text;
      EXPECT_EQ(base->LastLineWrapped(), wrapped) << c.text << " / " << line;
    }
    // Past the last line ReadLine returns an empty string and the text is at its end.
    EXPECT_EQ(base->ReadLine(c.max), "");
    EXPECT_TRUE(base->EndOfText());
  }
}

// Every third message is on board 3 and the rest on board 7, and every 50th is deleted; there are
// no text records, since only headers and index entries are read.
TEST(HudsonReadTest, SeekWalksTheBoardThroughManyIndexWindows) {
  ScratchDir dir;
  std::vector<StoredMessage> messages;
  std::vector<unsigned> board7;  // numbers SeekNext should find, in order
  for (unsigned n = 1; n <= 600; ++n) {
    const unsigned board = n % 3 == 0 ? 3 : 7;
    const unsigned attr = n % 50 == 0 ? 1 : 0;
    messages.push_back({n, board, "Someone", attr});
    if (board == 7 && attr == 0) board7.push_back(n);
  }
  WriteBase(dir, messages, 1, 600, 0);
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);

  std::vector<unsigned> found;
  for (base->SeekFirst(1); base->SeekFound(); base->SeekNext()) {
    base->ReadHeader();
    const auto number = static_cast<unsigned>(base->GetMsgNumber());
    // Header record r holds number r + 1 in this base, so the position can be checked against the
    // number.
    EXPECT_EQ(number, static_cast<unsigned>(base->GetMessagePos()) + 1);
    found.push_back(number);
  }
  EXPECT_EQ(found, board7);

  std::vector<unsigned> back;
  // The walk back starts from the last message the forward walk found, so that one is not
  // repeated: the expected list is board7 reversed without its first element.
  for (base->SeekPrevious(); base->SeekFound(); base->SeekPrevious()) {
    back.push_back(static_cast<unsigned>(base->GetMessagePos()) + 1);
  }
  EXPECT_EQ(back, std::vector<unsigned>(board7.rbegin() + 1, board7.rend()));

  base->SeekFirst(300);  // 300 is board 3: the next of board 7 is 301
  ASSERT_TRUE(base->SeekFound());
  EXPECT_EQ(base->GetMessagePos(), 300);
  base->SeekPrevious();
  ASSERT_TRUE(base->SeekFound());
  EXPECT_EQ(base->GetMessagePos(), 298);  // 299 is the board's message before 301
  // 601 is past the highest number, so nothing is found.
  base->SeekFirst(601);
  EXPECT_FALSE(base->SeekFound());

  std::array<std::uint16_t, 200> highs{};
  base->GetHighPerBoard(&highs);
  EXPECT_EQ(highs[6], 599);  // 600 is board 3 and deleted
  EXPECT_EQ(highs[2], 597);
  EXPECT_EQ(highs[0], 0);
  EXPECT_EQ(base->IndexRecordCount(), 600);
  // Twelve of the 600 are deleted, every 50th; IndexRecordCount still counts them, the active
  // counts do not.
  EXPECT_EQ(base->GetTotalActive(), 600 - 12);
  EXPECT_EQ(base->CountMessages(), 600 - 12);
}

// Names match without regard to case and with the blanks around the search name ignored; "John
// Doe" on every 61st message is received and must be passed over, though its to-index entry still
// holds the name.
TEST(HudsonReadTest, FindToMatchesEitherNameAndPassesOverReceived) {
  ScratchDir dir;
  std::vector<StoredMessage> messages;
  std::vector<int> expected;
  for (unsigned n = 1; n <= 250; ++n) {
    StoredMessage m{n, 7};
    // Every 40th and every 55th are wanted, 40 to 240 and 55 to 220; none is on both lists, since
    // 440 is past 250.
    if (n % 40 == 0) {
      m.to = "john doe";
      expected.push_back(static_cast<int>(n) - 1);
    } else if (n % 55 == 0) {
      m.to = "JANE ROE";
      expected.push_back(static_cast<int>(n) - 1);
    } else if (n % 61 == 0) {
      m.to = "John Doe";
      m.msgAttr = 0x10;  // received: passed over
    }
    messages.push_back(m);
  }
  std::sort(expected.begin(), expected.end());
  WriteBase(dir, messages, 1, 250, 0);
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);

  std::vector<int> found;
  for (base->FindFirstTo("  John Doe ", "jane roe"); base->FindToFound(); base->FindNextTo()) {
    found.push_back(base->GetMessagePos());
    EXPECT_EQ(base->GetMsgNumber(), base->GetMessagePos() + 1);  // the header was read
  }
  EXPECT_EQ(base->LastError(), kOk);
  EXPECT_EQ(found, expected);
}

// Three posts give header records 0 to 2 on boards 7, 3 and 7.
TEST(HudsonReadTest, DeleteAndRewriteHeader) {
  ScratchDir dir;
  ASSERT_EQ(PostTo(dir, 7, {.to = "A"}), kOk);
  ASSERT_EQ(PostTo(dir, 3, {.to = "B"}), kOk);
  ASSERT_EQ(PostTo(dir, 7, {.to = "C"}), kOk);
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);

  for (int time = 0; time < 2; ++time) {  // a second delete changes nothing more
    base->SetMessagePos(0);
    base->DeleteMessage();
    EXPECT_EQ(base->LastError(), kOk);
    // Deleting lowers the active count to 2 and board 7's count to 1, and leaves low and high as
    // they were.
    EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 3, 2, {{3, 1}, {7, 1}}));
    EXPECT_EQ(HeaderByte(dir, 0, 24), 0x01u);
    EXPECT_EQ(ReadBytes(dir / "MSGTOIDX.BBS").substr(0, 36), Field(36, "\x0B* Deleted *"));
    EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS"),
              IndexEntry(65535, 7) + IndexEntry(2, 3) + IndexEntry(3, 7));
    // The delete takes the base lock and gives it back before it returns.
    EXPECT_TRUE(LockableElsewhere(dir / "MSGINFO.BBS", 406, 2));
  }
  EXPECT_EQ(base->CountMessages(), 2);
  // With record 0 deleted, the first board 7 message from number 1 on is record 2.
  base->SeekFirst(1);
  ASSERT_TRUE(base->SeekFound());
  EXPECT_EQ(base->GetMessagePos(), 2);

  base->SetMessagePos(1);
  base->ReadHeader();
  // Marking received rewrites the to-index entry as "* Received *" but leaves the index entry,
  // unlike a delete.
  base->SetReceived(true);
  base->RewriteHeader();
  EXPECT_EQ(base->LastError(), kOk);
  EXPECT_EQ(HeaderByte(dir, 1, 24), 0x10u);
  EXPECT_EQ(ReadBytes(dir / "MSGTOIDX.BBS").substr(36, 36), Field(36, "\x0C* Received *"));
  EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS").substr(3, 3), IndexEntry(2, 3));
}

// Each user has a 400-byte record in LASTREAD.BBS with a word per board at (board - 1) * 2: user
// 3, board 7 is byte 3 * 400 + 12.
TEST(HudsonReadTest, LastReadPointersPerUserAndBoard) {
  ScratchDir dir;
  std::unique_ptr<HudsonMessageBase> board7 = OpenBase(dir, 7);
  std::unique_ptr<HudsonMessageBase> board3 = OpenBase(dir, 3);
  EXPECT_EQ(board7->GetLastRead(3), 0);  // no file yet

  board7->SetLastRead(3, 42);
  board3->SetLastRead(3, 0x12345);  // the low 16 bits are kept
  board7->SetLastRead(1, 5);        // an earlier record: the file stays as long

  // Users 0 to 3 make a file of four records; the records of users 0 and 2 stay zero.
  std::string expected(4 * 400, '\0');
  expected.replace(1 * 400 + 12, 2, Word(5));
  expected.replace(3 * 400 + 4, 2, Word(0x2345));
  expected.replace(3 * 400 + 12, 2, Word(42));
  // Created in the spelling of the other base files; one in another spelling is used.
  EXPECT_EQ(ReadBytes(dir / "LASTREAD.BBS"), expected);
  fs::rename(dir / "LASTREAD.BBS", dir / "LastRead.Bbs");
  // Writing again after the rename goes into the renamed file; no LASTREAD.BBS appears beside it.
  board7->SetLastRead(3, 42);
  EXPECT_EQ(FileNames(dir.path()).count("LASTREAD.BBS"), 0u);
  EXPECT_EQ(ReadBytes(dir / "LastRead.Bbs"), expected);

  EXPECT_EQ(board7->GetLastRead(3), 42);
  EXPECT_EQ(board3->GetLastRead(3), 0x2345);
  EXPECT_EQ(board7->GetLastRead(0), 0);
  EXPECT_EQ(board7->GetLastRead(4), 0);  // beyond the file
  std::array<std::uint8_t, 400> record;
  board7->ReadLastReadRecord(3, &record);
  EXPECT_EQ(std::string(record.begin(), record.end()), expected.substr(1200, 400));
  // A user past the end of the file gets a record of zero bytes.
  board7->ReadLastReadRecord(9, &record);
  EXPECT_EQ(std::string(record.begin(), record.end()), std::string(400, '\0'));
}

// --- Several writers ----------------------------------------------------------------

TEST(HudsonConcurrencyTest, WritersInSeveralProcessesKeepTheBaseAligned) {
  // Four forked writers post 25 messages each, even writers to board 7 and odd ones to board 3,
  // each message with its own subject and a text length that differs by writer and turn, so a
  // lost, doubled or misplaced record shows.
  constexpr int kWriters = 4;
  constexpr int kEach = 25;
  constexpr int kTotal = kWriters * kEach;
  ScratchDir dir;
  // The base is created before the fork, so every writer opens an existing base.
  ASSERT_EQ(OpenBase(dir, 7)->Close(), kOk);

  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child reports through its exit status; _exit skips exit handlers and static
      // destructors, so nothing of the parent's copied state is run or flushed a second time.
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        const std::string subject = "w" + std::to_string(w) + "-" + std::to_string(i);
        const int board = w % 2 == 0 ? 7 : 3;
        // The body line and 300 + 7w + i letters with the carriage returns come to 314 to 360
        // characters, two text records each.
        const Post post = {
            .to = "To " + subject,
            .subject = subject,
            .lines = {"Body of " + subject, Pattern(static_cast<std::size_t>(300 + w * 7 + i))}};
        if (PostTo(dir, board, post) != kOk) {
          ++failures;
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string headers = ReadBytes(dir / "MSGHDR.BBS");
  const std::string index = ReadBytes(dir / "MSGIDX.BBS");
  const std::string toIndex = ReadBytes(dir / "MSGTOIDX.BBS");
  const std::string text = ReadBytes(dir / "MSGTXT.BBS");
  // Exactly 100 records in each parallel file: no append was lost or doubled.
  ASSERT_EQ(headers.size(), kTotal * 187u);
  ASSERT_EQ(index.size(), kTotal * 3u);
  ASSERT_EQ(toIndex.size(), kTotal * 36u);

  std::set<std::string> subjects;
  unsigned nextText = 0;
  for (unsigned r = 0; r < kTotal; ++r) {
    const std::string h = headers.substr(r * 187, 187);
    EXPECT_EQ(h.substr(0, 2), Word(r + 1)) << r;  // numbers consecutive in record order
    // The index entry repeats the header's number and its board byte at offset 26; the to-index
    // entry repeats the to-name field at offset 42.
    EXPECT_EQ(index.substr(r * 3, 3), h.substr(0, 2) + h[26]) << r;
    EXPECT_EQ(toIndex.substr(r * 36, 36), h.substr(42, 36)) << r;
    // The subject's length byte is at 114 and its characters follow.
    const std::string subject = h.substr(115, static_cast<unsigned char>(h[114]));
    subjects.insert(subject);
    // Each text where the header says, right after the one before.
    const unsigned start = WordAt(h, 8);
    const unsigned count = WordAt(h, 10);
    EXPECT_EQ(start, nextText) << r;
    nextText = start + count;
    // A record's first byte is its count, so the body begins at byte 1 of the start record.
    EXPECT_EQ(text.substr(start * 256 + 1, 8 + subject.size()), "Body of " + subject) << r;
    // subject[1] is the writer's digit: writers 0 and 2 posted to board 7.
    EXPECT_EQ(h[26], subject[1] == '0' || subject[1] == '2' ? 7 : 3) << r;
  }
  // The text file ends right after the last text: no gap and no records left over.
  EXPECT_EQ(text.size(), nextText * 256u);
  EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kTotal));
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_TRUE(subjects.count("w" + std::to_string(w) + "-" + std::to_string(i)));
    }
  }
  // Each board got 50 messages, and the counters agree with the records.
  EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, kTotal, kTotal, {{3, 50}, {7, 50}}));
}

// --- The lock -------------------------------------------------------------------------

TEST(HudsonLockTest, ForeignLockOnEitherByteKeepsUsOut) {
  // Either byte of the 2-byte range, held by a lock of either kind, must keep us from getting the
  // lock.
  const struct {
    off_t byte;
    LockKind kind;
  } cases[] = {{406, LockKind::kOfd},
               {407, LockKind::kOfd},
               {406, LockKind::kClassic},
               {407, LockKind::kClassic}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "byte " << c.byte << (c.kind == LockKind::kOfd ? " OFD" : " classic"));
    ScratchDir dir;
    ASSERT_EQ(PostTo(dir, 7, {}), kOk);
    const auto before = Snapshot(dir.path());
    ForeignLock foreign(dir / "MSGINFO.BBS", c.byte, 1, c.kind);
    ASSERT_TRUE(foreign.held());

    TestPlatform platform;
    ScopedPlatform scoped(platform);
    // A bare shared file on the info record, to run the retry loop alone.
    SharedFile info;
    ShareAssign(&info, dir / "MSGINFO.BBS");
    ASSERT_EQ(ShareReset(&info, 406, kFileModeShared), kOk);
    EXPECT_EQ(LockRangeRetry(info, 406, 2), kLockViolation);
    // 150 pauses for this one retry run.
    EXPECT_EQ(platform.sleeps, 150);
    EXPECT_EQ(ShareClose(&info), kOk);

    std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
    EXPECT_FALSE(base->LockBase());
    Compose(*base, {});
    EXPECT_EQ(base->WriteMessage(), kHudsonLockFailed);
    // Three full runs of 150 attempts: LockRangeRetry above, LockBase and WriteMessage.
    EXPECT_EQ(platform.lockAttempts, 3 * 150);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// While we hold the lock ourselves, WriteMessage appends the records but leaves the info record on
// disk to UnlockBase.
TEST(HudsonLockTest, HeldLockIsKeptAcrossWritesAndReleasedByUnlock) {
  ScratchDir dir;
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  ASSERT_TRUE(base->LockBase());
  EXPECT_FALSE(LockableElsewhere(dir / "MSGINFO.BBS", 406, 2));
  Compose(*base, {});
  ASSERT_EQ(base->WriteMessage(), kOk);
  // The same composed message is written twice, as messages 1 and 2.
  ASSERT_EQ(base->WriteMessage(), kOk);
  // The counters reach the file with our own UnlockBase.
  EXPECT_FALSE(LockableElsewhere(dir / "MSGINFO.BBS", 406, 2));
  EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 0, 0));
  ASSERT_TRUE(base->UnlockBase());
  EXPECT_TRUE(LockableElsewhere(dir / "MSGINFO.BBS", 406, 2));
  EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 2, 2, {{7, 2}}));
}

// Each case fails one write of the second message. The text records go in one write of 512 bytes,
// since 300 letters and a carriage return need two records; the export word fails whole, and a
// failing info record write shows as kHudsonLockFailed.
TEST(HudsonLockTest, FailedWriteLeavesTheBaseAsItWasAndTheLockFree) {
  const struct {
    const char* what;
    std::size_t failingWrite;
    bool partly;
    ErrorCode code;
  } cases[] = {
      {"header", 187, true, kDiskFull},      {"to-index entry", 36, true, kDiskFull},
      {"index entry", 3, true, kDiskFull},   {"text records", 2 * 256, true, kDiskFull},
      {"export entry", 2, false, kDiskFull}, {"info record", 406, true, kHudsonLockFailed},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    ASSERT_EQ(PostTo(dir, 7, {.lines = {"First"}}), kOk);
    // An export file that already holds a word, so taking the entry back must cut the file to that
    // word rather than remove it.
    WriteBytes(dir / "ECHOMAIL.BBS", Word(0));
    const auto before = Snapshot(dir.path());

    std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
    Compose(*base, {.lines = {Pattern(300)}, .mailType = kMailEcho, .outbound = true});
    {
      TestPlatform platform;
      platform.failWriteOf = c.failingWrite;
      platform.writePartly = c.partly;
      ScopedPlatform scoped(platform);
      EXPECT_EQ(base->WriteMessage(), c.code) << c.what;
      // failWriteOf is back at 0 only when the failing write was reached.
      EXPECT_EQ(platform.failWriteOf, 0u) << c.what << ": the fault was not reached";
    }
    EXPECT_EQ(Snapshot(dir.path()), before) << c.what;
    EXPECT_TRUE(LockableElsewhere(dir / "MSGINFO.BBS", 406, 2)) << c.what;
    // The failed message took no number.
    EXPECT_EQ(base->GetHighMsgNumber(), 1) << c.what;

    // The same message goes in once the fault is gone, in line with the rest.
    ASSERT_EQ(base->WriteMessage(), kOk) << c.what;
    EXPECT_EQ(base->GetMsgNumber(), 2);
    EXPECT_EQ(base->CheckFiles(), HudsonFiles::kComplete);
    EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS"), IndexEntry(1, 7) + IndexEntry(2, 7)) << c.what;
    EXPECT_EQ(ReadBytes(dir / "ECHOMAIL.BBS"), Word(0) + Word(1)) << c.what;
    EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 2, 2, {{7, 2}})) << c.what;
  }
}

// A message is written once it is committed: a commit that fails is a failed write, and
// the lock is free for the other nodes all the same.
TEST(HudsonLockTest, AFailedCommitIsAFailedWrite) {
  ScratchDir dir;
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  Compose(*base, {.lines = {"First"}});
  {
    TestPlatform platform;
    platform.syncFault = kWriteFault;
    ScopedPlatform scoped(platform);
    EXPECT_EQ(base->WriteMessage(), kWriteFault);
  }
  // The lock is free after the failed commit.
  EXPECT_TRUE(LockableElsewhere(dir / "MSGINFO.BBS", 406, 2));
}

// Another node's writer that has appended its header but not yet its index entries
// makes the sizes disagree for a moment; Open must wait for its lock, not call the base
// damaged.
TEST(HudsonLockTest, OpenWaitsOutAWriterHalfWayThrough) {
  // The forked process stands for another node: it takes an open file description lock on bytes
  // 406 and 407, appends a header, tells the parent through the pipe, pauses 300 ms and only then
  // appends the rest and writes the info record.
  ScratchDir dir;
  ASSERT_EQ(PostTo(dir, 7, {}), kOk);
  Header second;
  second.number = 2;
  second.startRec = 1;
  second.numRecs = 1;
  second.board = 7;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int info = ::open((dir / "MSGINFO.BBS").c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 406;
    lock.l_len = 2;
    // Without the lock the child exits with 1, which the parent's status check reports.
    if (info < 0 || ::fcntl(info, F_OFD_SETLK, &lock) != 0) ::_exit(1);
    auto append = [&](const char* name, const std::string& bytes) {
      const int fd = ::open((dir / name).c_str(), O_WRONLY | O_APPEND);
      const bool ok =
          fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      ::close(fd);
      return ok;
    };
    bool ok = append("MSGHDR.BBS", HeaderBytes(second));
    (void)!::write(ready[1], "x", 1);
    ::usleep(300 * 1000);
    ok = ok && append("MSGTOIDX.BBS", second.to) && append("MSGIDX.BBS", IndexEntry(2, 7)) &&
         append("MSGTXT.BBS", TextBlock("\r"));
    const std::string info2 = Info(1, 2, 2, {{7, 2}});
    // The info record is written in place at offset 0, last, while the lock is still held; the
    // lock ends when the child exits.
    ok = ok && ::pwrite(info, info2.data(), info2.size(), 0) == 406;
    ::_exit(ok ? 0 : 1);
  }
  char byte;
  // Blocks until the header is appended, so Open starts while MSGHDR.BBS holds one record more
  // than the index files.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);

  // Open must succeed rather than report kHudsonInconsistent for the other node's unfinished
  // append.
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Compose(*base, {});
  ASSERT_EQ(base->WriteMessage(), kOk);
  // The other node's message kept number 2, so ours is 3.
  EXPECT_EQ(base->GetMsgNumber(), 3);
  EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS"), IndexEntry(1, 7) + IndexEntry(2, 7) + IndexEntry(3, 7));
}

// The whole retry against a real foreign lock, its pauses counted instead of waited.
TEST(HudsonLockTest, WriteGivesUpAfterFifteenSecondsWhenTheLockStaysHeld) {
  ScratchDir dir;
  ASSERT_EQ(PostTo(dir, 7, {}), kOk);
  const auto before = Snapshot(dir.path());
  // The whole 2-byte range is held by a foreign lock for the rest of the test.
  ForeignLock foreign(dir / "MSGINFO.BBS", 406, 2, LockKind::kOfd);
  ASSERT_TRUE(foreign.held());

  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  Compose(*base, {.lines = {"Never stored"}});
  TestPlatform platform;
  ScopedPlatform scoped(platform);
  EXPECT_EQ(base->WriteMessage(), kHudsonLockFailed);
  // 150 attempts and 15000 ms asked for in all, 100 ms per pause, which makes the fifteen seconds
  // of the test's name.
  EXPECT_EQ(platform.lockAttempts, 150);
  EXPECT_EQ(platform.sleptMs, 15000);
  EXPECT_EQ(Snapshot(dir.path()), before);
}

}  // namespace
}  // namespace zok
