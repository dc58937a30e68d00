// Writing to the Hudson base: the records byte for byte, the files it takes in any
// spelling, texts, export entries, and what it refuses before touching a file.

#include "msgbase/hudson/hudson_message_base.h"

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "msgbase/area_factory.h"
#include "msgbase/hudson/hudson_test_support.h"
#include "run_platform.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok::hudson_testing {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

namespace fs = std::filesystem;

// --- Writing -------------------------------------------------------------------------

TEST(HudsonWriteTest, FirstAndSecondMessageByteForByte) {
  ScratchDir dir;
  // The scratch directory starts empty, so this post creates the base and becomes message 1, at
  // header record 0 and text record 0.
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
  // Each Field is its total size in bytes, then a length byte and the text: six bytes hold the
  // length 5 and "09:05", nine hold 8 and "03-07-94".
  first.time = Field(6,
                     "\x05"
                     "09:05");
  first.date = Field(9,
                     "\x08"
                     "03-07-94");
  // "John Doe" covers eight of the nine characters of "* Blank *", so only its final "*" remains.
  first.to = Field(36,
                   "\x08"
                   "John Doe*");
  // "Sysop" covers five of the nine characters of "* Blank *", so the last four, "nk *", stay
  // behind the name.
  first.from = Field(36,
                     "\x05"
                     "Sysopnk *");
  // Twelve characters are longer than "* Blank *", so no tail shows in the subject.
  first.subject = Field(73,
                        "\x0C"
                        "Level raised");
  // Each line ends in a carriage return, and the 25 bytes fit the single record that numRecs
  // counts.
  const std::string firstText = TextBlock("\x01PID: ZOK 1.0\rHello John\r");

  // Local mail adds no export file, so only the five base files exist.
  EXPECT_EQ(FileNames(dir.path()), kBaseFiles);
  // As the later expectations bear out, Info's arguments are the lowest number, the highest
  // number, the message count and the count per board.
  EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 1, 1, {{7, 1}}));
  EXPECT_EQ(ReadBytes(dir / "MSGHDR.BBS"), HeaderBytes(first));
  EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS"), IndexEntry(1, 7));
  // The to-index holds each header's 36-byte recipient field as it stands, tail included.
  EXPECT_EQ(ReadBytes(dir / "MSGTOIDX.BBS"), first.to);
  EXPECT_EQ(ReadBytes(dir / "MSGTXT.BBS"), firstText);

  // Board 3, a text of two records that lands after the first message's record.
  const std::string line = Pattern(299);
  // The 299 characters and the closing carriage return make 300 bytes: 255 go in record 1, and the
  // remaining 44 plus the return go in record 2, after the first message's record 0.
  ASSERT_EQ(PostTo(dir, 3, {.to = "Jane Roe", .subject = "Second", .lines = {line}}), kOk);

  Header second;
  second.number = 2;
  second.startRec = 1;
  second.numRecs = 2;
  // The message is not private, so no attribute bit is set.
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
  // "Second" has six characters, which leaves "k *", the last three of "* Blank *".
  second.subject = Field(73,
                         "\x06"
                         "Secondk *");

  EXPECT_EQ(FileNames(dir.path()), kBaseFiles);
  // The second message raises the high number and the count to 2, and board 3 gets its own count
  // beside board 7's.
  EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 2, 2, {{3, 1}, {7, 1}}));
  EXPECT_EQ(ReadBytes(dir / "MSGHDR.BBS"), HeaderBytes(first) + HeaderBytes(second));
  // Index entries are three bytes each, number and board, appended in posting order.
  EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS"), IndexEntry(1, 7) + IndexEntry(2, 3));
  EXPECT_EQ(ReadBytes(dir / "MSGTOIDX.BBS"), first.to + second.to);
  // Each TextBlock is one 256-byte record; a text longer than 255 bytes is split at 255, with no
  // carriage return added at the split.
  EXPECT_EQ(ReadBytes(dir / "MSGTXT.BBS"),
            firstText + TextBlock(line.substr(0, 255)) + TextBlock(line.substr(255) + "\r"));
}

TEST(HudsonWriteTest, OpenCreatesMissingBase) {
  ScratchDir dir;
  // Opening a directory that holds no base creates all five files.
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  EXPECT_EQ(FileNames(dir.path()), kBaseFiles);
  // An empty base reads as lowest number 1 above highest number 0 with no messages, which the
  // getters below report too.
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
  // Every base file now has a spelling other than the one the base uses when it creates files.
  for (const auto& [from, to] : renames) fs::rename(dir / from, dir / to);

  // The post must find and write the renamed files rather than create upper-case ones beside them,
  // which the file set below checks.
  ASSERT_EQ(PostTo(dir, 7, {}), kOk);
  EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"MsgInfo.Bbs", "MsgHdr.Bbs", "msgidx.bbs",
                                                          "MsgToIdx.Bbs", "msgtxt.BBS"}));
  EXPECT_EQ(ReadBytes(dir / "MsgInfo.Bbs"), Info(1, 2, 2, {{7, 2}}));
  // Headers are 187 bytes each, so two messages make 374 bytes.
  EXPECT_EQ(ReadBytes(dir / "MsgHdr.Bbs").size(), 2u * 187);
  EXPECT_EQ(ReadBytes(dir / "msgidx.bbs"), IndexEntry(1, 7) + IndexEntry(2, 7));
}

TEST(HudsonWriteTest, InconsistentBaseIsNeitherOpenedNorRepaired) {
  // Each case spoils a ten-message base in one way: a file gone, an info file one byte off its
  // 406, an index a whole entry short, or a header file ending inside its last record.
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
      {"9 headers and a part",
       [](const ScratchDir& d) { fs::resize_file(d / "MSGHDR.BBS", 10 * 187 - 1); }},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::vector<StoredMessage> ten;
    for (unsigned n = 1; n <= 10; ++n) ten.push_back({n, 7});
    // The base holds ten messages on board 7, numbered 1 to 10, with ten text records in all.
    WriteBase(dir, ten, 1, 10, 10);
    c.spoil(dir);
    // The snapshot is taken after the spoiling, so the comparison shows that Open neither repairs
    // nor adds anything.
    const auto before = Snapshot(dir.path());
    std::unique_ptr<HudsonMessageBase> base = HudsonMessageBase::New();
    base->SetPath(Location(7, dir));
    EXPECT_EQ(base->Open(), kHudsonInconsistent) << c.what;
    EXPECT_EQ(Snapshot(dir.path()), before) << c.what;
  }
}

TEST(HudsonWriteTest, TextLengthsAndTheBufferLimit) {
  // 64 records of 255 bytes make 16320 bytes, the most text a message takes.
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
  for (const auto& c : cases) {
    ScratchDir dir;
    std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
    // Compose with no lines begins the message, and each case then adds its own text.
    Compose(*base, {});
    c.append(*base);
    // The snapshot is taken before the write, so a refused message can be shown to leave every
    // file as it was.
    const auto before = Snapshot(dir.path());
    ASSERT_EQ(base->WriteMessage(), c.code) << c.what;
    if (c.code != kOk) {
      EXPECT_EQ(Snapshot(dir.path()), before) << c.what;
      continue;
    }
    EXPECT_EQ(ReadBytes(dir / "MSGTXT.BBS"), TextBlocks(c.stored)) << c.what;
    const std::string header = ReadBytes(dir / "MSGHDR.BBS");
    // Bytes 8 to 11 of the header are the first text record and the record count, which is the
    // byte count rounded up to whole 255-byte records and at least one: 256 bytes give (256 + 254)
    // / 255 = 2, and an empty text gives 0 + 1 = 1.
    EXPECT_EQ(header.substr(8, 4), Word(0) + Word((c.stored.size() + 254) / 255 + c.stored.empty()))
        << c.what;
  }
}

TEST(HudsonWriteTest, DateTimeAddressesAndPointLines) {
  ScratchDir dir;
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  Compose(*base, {.lines = {"Body"}});
  // The seconds are dropped, and the header's time field keeps "09:05".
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
  // Crash and kill-sent together give net attribute 0x09, while msgAttr stays 0, as for local
  // mail.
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
  // Only the destination's nonzero point adds a control line, and it comes after the body with its
  // own carriage return.
  EXPECT_EQ(ReadBytes(dir / "MSGTXT.BBS"), TextBlock("Body\r\x01TOPT 2\r"));
}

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
    // The first post takes header record 0, so the message under test lands at record 1.
    ASSERT_EQ(PostTo(dir, 7, {}), kOk);  // header record 0
    // Only the appended case has an export file beforehand, and its two bytes must survive.
    if (!c.before.empty()) WriteBytes(dir / c.exportFile, c.before);
    ASSERT_EQ(PostTo(dir, 7, {.mailType = c.mailType, .outbound = c.outbound}), kOk) << c.what;
    // Byte 24 of header record 1 is msgAttr: netmail sets 0x04 with or without export, and export
    // adds 0x02 for netmail and 0x20 for echomail.
    EXPECT_EQ(HeaderByte(dir, 1, 24), c.msgAttr) << c.what;
    std::set<std::string> expected = kBaseFiles;
    if (c.exportFile != nullptr) {
      expected.insert(c.exportFile);
      // The appended entry is the message's header record, 1, not its number, 2.
      EXPECT_EQ(ReadBytes(dir / c.exportFile), c.before + Word(1)) << c.what;
    }
    EXPECT_EQ(FileNames(dir.path()), expected) << c.what;
  }
}

TEST(HudsonWriteTest, NumbersAndRecordsContinueAfterThoseThere) {
  ScratchDir dir;
  // The base holds messages 39 to 41 on boards 7, 3 and 7, with five text records in use.
  WriteBase(dir, {{39, 7}, {40, 3}, {41, 7}}, 39, 41, 5);
  ASSERT_EQ(PostTo(dir, 7, {.lines = {"Hi"}}), kOk);
  // The low number stays 39, the new message takes 42, and board 7 now counts three.
  EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(39, 42, 4, {{3, 1}, {7, 3}}));
  const std::string headers = ReadBytes(dir / "MSGHDR.BBS");
  ASSERT_EQ(headers.size(), 4u * 187);
  // The fourth header, at record 3, starts with the number 42.
  EXPECT_EQ(headers.substr(3 * 187, 2), Word(42));
  EXPECT_EQ(headers.substr(3 * 187 + 8, 4), Word(5) + Word(1));  // first record, count
  // The three entries already there take the first nine bytes.
  EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS").substr(9), IndexEntry(42, 7));
  // The text goes to record 5, right after the five records already there, at byte 5 * 256 = 1280.
  EXPECT_EQ(ReadBytes(dir / "MSGTXT.BBS").substr(5 * 256), TextBlock("Hi\r"));
}

TEST(HudsonWriteTest, FullTextFileRefusesWithoutLockingOrChanging) {
  ScratchDir dir;
  ASSERT_EQ(OpenBase(dir, 7)->Close(), kOk);
  const std::string text = dir / "MSGTXT.BBS";

  // With 65281 records already there, the text file counts as full.
  fs::resize_file(text, 65281ull * 256);  // sparse
  const auto before = Snapshot(dir.path());
  {
    // RunPlatform counts platform calls, and the scope installs it only while this base is opened
    // and written.
    testing::RunPlatform platform;
    ScopedPlatform scoped(platform);
    std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
    Compose(*base, {.lines = {"Hi"}});
    EXPECT_EQ(base->WriteMessage(), kHudsonTextFileFull);
    // The refusal comes before any lock is taken.
    EXPECT_EQ(platform.callCounts[testing::PlatformCall::kLock], 0);
  }
  // No file changed, the sparse size included.
  EXPECT_EQ(Snapshot(dir.path()), before);

  // One record less still takes a message, the first text record being 65280.
  fs::resize_file(text, 65280ull * 256);
  ASSERT_EQ(PostTo(dir, 7, {.lines = {"Hi"}}), kOk);
  // The first header's text starts at record 65280 and is one record long.
  EXPECT_EQ(ReadBytes(dir / "MSGHDR.BBS").substr(8, 4), Word(65280) + Word(1));
  // The text file grows by exactly that one record.
  EXPECT_EQ(fs::file_size(text), 65281ull * 256);
}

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
    // The first three characters of the path name the board, digits only, from 001 to 200.
    base->SetPath(c.digits + dir.path());
    ASSERT_EQ(base->Open(), c.code) << c.digits;
    if (c.code != kOk) {
      // A refused board leaves the directory empty, because Open checks the board before it
      // creates any file.
      EXPECT_TRUE(FileNames(dir.path()).empty()) << c.digits;
      AreaRef area;
      // The area factory refuses the same paths when they follow "H", and it leaves the area null.
      EXPECT_FALSE(OpenArea(&area, std::string("H") + c.digits + dir.path()));
      EXPECT_EQ(area, nullptr);
      continue;
    }
    Compose(*base, {});
    ASSERT_EQ(base->WriteMessage(), kOk);
    // Leading zeros are accepted, so "001" is board 1.
    EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 1, 1, {{c.board, 1}})) << c.digits;
    EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS"), IndexEntry(1, c.board)) << c.digits;
  }
}

TEST(HudsonWriteTest, LongDirectoryIsKeptUpTo124Characters) {
  ScratchDir dir;
  std::string deep = dir.path();
  while (deep.size() < 118) deep += "/abcdefghij";
  // The directory is cut to exactly 118 characters, which may shorten its last segment.
  deep.resize(118);
  fs::create_directories(deep);
  std::unique_ptr<HudsonMessageBase> base = HudsonMessageBase::New();
  // "007" selects board 7, and the rest is the directory.
  base->SetPath("007" + deep);
  // The path that is kept gets a backslash appended as its separator.
  EXPECT_EQ(base->path(), deep + "\\");
  ASSERT_EQ(base->Open(), kOk);
  EXPECT_TRUE(fs::exists(deep + "/MSGINFO.BBS"));

  // Here 138 characters of directory are given, and only the first 124 are kept, followed by the
  // backslash.
  base->SetPath("007" + deep + std::string(20, 'x'));
  EXPECT_EQ(base->path(), (deep + std::string(20, 'x')).substr(0, 124) + "\\");
  EXPECT_EQ(base->Close(), kOk);
}

}  // namespace
}  // namespace zok::hudson_testing
