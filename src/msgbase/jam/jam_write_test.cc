// Writing to a JAM base: the records byte for byte, numbers, dates, names and control
// lines as subfields, texts through the overflow file, and what Open answers.

#include "msgbase/jam/jam_message_base.h"

#include <filesystem>
#include <string>
#include <utility>

#include "foreign_lock.h"
#include "gtest/gtest.h"
#include "msgbase/area_factory.h"
#include "msgbase/jam/jam_test_support.h"

namespace zok::jam_testing {
namespace {

using testing::LockableElsewhere;
using testing::WriteBytes;

namespace fs = std::filesystem;

// Upper and lower case give the same hash, and an empty text leaves the start value of all ones,
// which equals kNone.
TEST(JamReferenceCrcTest, MatchesTheKnownValue) {
  EXPECT_EQ(RefCrc("abc"), 0xCADBBE3Du);
  EXPECT_EQ(RefCrc("ABC"), 0xCADBBE3Du);
  EXPECT_EQ(RefCrc(""), kNone);
}

TEST_F(JamMessageBaseTest, TwoMessagesIntoAFreshBaseByteForByte) {
  auto base = OpenBase();
  // A freshly created base is a 1024-byte info block in .JHR, made at the pinned clock with both
  // counters 0 and base number 1, plus three empty files.
  EXPECT_EQ(File(".JHR"), InfoBlock(kPinnedSeconds, 0, 0, 1));
  EXPECT_EQ(File(".JDT"), "");
  EXPECT_EQ(File(".JDX"), "");
  EXPECT_EQ(File(".JLR"), "");

  // What the notification code sends.
  base->SetMailType(kMailLocal);
  base->BeginMessage();
  base->SetFrom("Sysop");
  base->SetTo("John Doe");
  base->SetSubject("Level upgrade");
  base->SetReplyTo(0);
  base->SetPrivate(true);
  base->AppendLine("Hello John,");
  base->AppendLine("bye");
  ASSERT_EQ(base->WriteMessage(), kOk);

  // A netmail with everything else the header carries, and no CR at the end.
  base->SetMailType(kMailNet);
  base->BeginMessage();
  base->AppendControlLine("\x01MSGID: 2:250/10 12345678");
  base->SetFrom("Sysop");
  base->SetTo("Ann Other");
  base->SetSubject("Re: hi");
  base->SetDate("01-15-94");
  base->SetTime("23:59:30");
  base->SetOrig({2, 250, 10, 0});
  base->SetDest({2, 250, 1, 3});
  base->SetCost(7);
  base->SetReplyTo(1);
  base->SetLocal(true);
  base->SetCrash(true);
  base->SetReturnReceipt(true);
  base->AppendText("No CR here");
  ASSERT_EQ(base->WriteMessage(), kOk);
  ASSERT_EQ(base->Close(), kOk);

  // Each subfield has 8 bytes before its data: 8+8 for the recipient, 8+5 for the sender and 8+13
  // for the subject make the 50 of subLen, stored in the order recipient, sender, subject.
  const std::string subs1 = Sub(3, "John Doe") + Sub(2, "Sysop") + Sub(6, "Level upgrade");
  // The first text, "Hello John,\r" and "bye\r", is 12 + 4 = 16 bytes at offset 0; the written and
  // processed dates stay at their pinned defaults.
  const std::string header1 = FixedHeader(
      {.subLen = 50, .number = 1, .attr = 0x00800000 | 0x00000004, .textOffset = 0, .textLen = 16});
  // The MSGID control line comes first, then the names and the subject, then destination and
  // origin; the point 3 of 2:250/1.3 is kept, while the zero point of 2:250/10 is dropped.
  const std::string subs2 = Sub(4, "2:250/10 12345678") + Sub(3, "Ann Other") + Sub(2, "Sysop") +
                            Sub(6, "Re: hi") + Sub(1, "2:250/1.3") + Sub(0, "2:250/10");
  // The seconds of "23:59:30" are dropped from the date written; "No CR here" has 10 characters
  // and is stored at offset 16 with CR LF added, so its length is 12.
  const std::string header2 = FixedHeader({.subLen = static_cast<std::uint32_t>(subs2.size()),
                                           .msgIdCrc = RefCrc("2:250/10 12345678"),
                                           .replyTo = 1,
                                           .written = 758678340,  // 15 January 1994 23:59:00
                                           .number = 2,
                                           .attr = 0x02000000 | 0x00000100 | 0x00000001,
                                           .textOffset = 16,
                                           .textLen = 12,
                                           .cost = 7});
  ASSERT_EQ(header1.size(), 76u);
  ASSERT_EQ(subs1.size(), 50u);

  // After the two posts the modification counter and the active count are both 2, and each header
  // follows the previous one's subfields.
  EXPECT_EQ(File(".JHR"), InfoBlock(kPinnedSeconds, 2, 2, 1) + header1 + subs1 + header2 + subs2);
  EXPECT_EQ(File(".JDT"), "Hello John,\rbye\rNo CR here\r\n");
  // The second index record points past the first header and its subfields: 1024 + 76 + 50 = 1150.
  EXPECT_EQ(File(".JDX"), IndexRecord(RefCrc("John Doe"), 1024) +
                              IndexRecord(RefCrc("Ann Other"), 1024 + 76 + 50));
  EXPECT_EQ(File(".JLR"), "");
  EXPECT_EQ(StrayFiles(), 0);
}

TEST_F(JamMessageBaseTest, TextLengthsAroundTheBufferAreStoredAndReadBackWhole) {
  // The cases sit at 4000 characters, one past it, and well past it.
  for (std::size_t n : {std::size_t{4000}, std::size_t{4001}, std::size_t{10000}}) {
    SCOPED_TRACE(n);
    const std::string name = "T" + std::to_string(n);
    auto base = OpenBase(name);
    const std::string text = TextOf(n);
    base->BeginMessage();
    base->SetTo("Reader");
    base->AppendText(text);
    // Past 4000 characters the beginning waits in an overflow file.
    EXPECT_EQ(StrayFiles(), n > 4000 ? 1 : 0);
    ASSERT_EQ(base->WriteMessage(), kOk);
    EXPECT_EQ(StrayFiles(), 0);
    EXPECT_EQ(File(".JDT", name), text);
    const std::string jhr = File(".JHR", name);
    // The whole text lands in .JDT from offset 0, with its offset at header position 60 and its
    // length at 64.
    EXPECT_EQ(At32(jhr, 1024 + 60), 0u);
    EXPECT_EQ(At32(jhr, 1024 + 64), n);

    base->SeekFirst(1);
    ASSERT_TRUE(base->SeekFound());
    base->ReadHeader();
    base->BeginTextRead();
    std::string back;
    while (!base->EndOfText()) back += base->ReadChar();
    EXPECT_EQ(back, text);
    // Past the end of the text, ReadChar answers 0.
    EXPECT_EQ(base->ReadChar(), '\0');

    // And line by line.
    base->BeginTextRead();
    std::string lines;
    while (!base->EndOfText()) lines += base->ReadLine(255) + "\r";
    EXPECT_EQ(lines, text);
    ASSERT_EQ(base->Close(), kOk);
  }
}

TEST_F(JamMessageBaseTest, EmptyTextTakesNoBytesAndPointsAtTheEndOfTheTexts) {
  auto base = OpenBase();
  ASSERT_EQ(Post(*base, "Ann", "abc\r"), kOk);
  ASSERT_EQ(Post(*base, "Bob", ""), kOk);
  EXPECT_EQ(File(".JDT"), "abc\r");
  const std::string jhr = File(".JHR");
  // Index records are 8 bytes with the header offset in their second half, so offset 8 + 4 holds
  // the second message's header offset.
  const std::size_t second = At32(File(".JDX"), 8 + 4);
  EXPECT_EQ(At32(jhr, second + 48), 2u);
  // The empty text points at 4, the end of "abc\r", and has length 0.
  EXPECT_EQ(At32(jhr, second + 60), 4u);
  EXPECT_EQ(At32(jhr, second + 64), 0u);
}

TEST_F(JamMessageBaseTest, NumbersContinueFromTheBaseNumberAndTheIndexCount) {
  struct Case {
    std::uint32_t baseNumber;
    int records;
    std::int32_t expected;
  };
  // The new number is the base number plus the count of index records: 1 + 10 = 11, 100 + 3 = 103,
  // and 100 for an empty index.
  for (const Case& c : {Case{1, 10, 11}, Case{100, 3, 103}, Case{100, 0, 100}}) {
    SCOPED_TRACE(c.expected);
    const std::string name = "N" + std::to_string(c.baseNumber) + "_" + std::to_string(c.records);
    {
      auto creator = JamMessageBase::New();
      creator->SetPath(Path(name));
      ASSERT_EQ(creator->Create(0, 0), kOk);
    }
    // Headers of earlier messages and their index records, as another program left them.
    const std::string earlier(100, 'h');
    // The 100 bytes after the info block stand for earlier headers, so the new header must go at
    // 1024 + 100 = 1124, the end of the file.
    WriteBytes(Path(name) + ".JHR", InfoBlock(kPinnedSeconds, 5, 0, c.baseNumber) + earlier);
    std::string index;
    for (int i = 0; i < c.records; ++i) index += IndexRecord(0x11111111, 1024);
    WriteBytes(Path(name) + ".JDX", index);

    auto base = OpenBase(name, false);
    ASSERT_EQ(Post(*base, "Ann Other", "x\r"), kOk);
    EXPECT_EQ(base->GetMsgNumber(), c.expected);
    EXPECT_EQ(base->GetHighMsgNumber(), c.expected);
    EXPECT_EQ(File(".JDX", name), index + IndexRecord(RefCrc("Ann Other"), 1124));
    const std::string jhr = File(".JHR", name);
    // The counters rise by one from what the file held, 5 to 6 and 0 to 1, rather than being
    // recounted, and the earlier bytes stay untouched.
    EXPECT_EQ(jhr.substr(0, 1124), InfoBlock(kPinnedSeconds, 6, 1, c.baseNumber) + earlier);
    EXPECT_EQ(static_cast<std::int32_t>(At32(jhr, 1124 + 48)), c.expected);
  }
}

TEST_F(JamMessageBaseTest, DateWrittenComesFromTheDateAndTimeTexts) {
  struct Case {
    const char* date;
    const char* time;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"01-15-94", "09:05", 758624700},     // 15 January 1994 09:05:00
      {"01-15-05", "09:05", 1105779900},    // 2005
      {"01-15-80", "09:05", 316775100},     // 1980
      {"03-07-94", "09:05:08", 763031100},  // seconds are cut off with the text
  };
  auto base = OpenBase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    base->BeginMessage();
    base->SetDate(c.date);
    base->SetTime(c.time);
    ASSERT_EQ(base->WriteMessage(), kOk);
    const std::string jhr = File(".JHR");
    const std::size_t header =
        At32(File(".JDX"), static_cast<std::size_t>(base->GetMsgNumber() - 1) * 8 + 4);
    // The date written sits at header offset 36; the processed date at 44 keeps the pinned clock
    // in every case.
    EXPECT_EQ(At32(jhr, header + 36), c.expected);
    EXPECT_EQ(At32(jhr, header + 44), kPinnedSeconds);
  }
}

TEST_F(JamMessageBaseTest, LongNamesAndSubjectsAreCut) {
  // A 70-character recipient and a 120-character subject: the recipient is cut to 65 and the
  // subject to 100, and the index hash is taken over the cut name.
  const std::string to70 = "Recipient " + std::string(60, 'r');
  auto base = OpenBase();
  ASSERT_EQ(Post(*base, to70, "x\r", std::string(120, 's')), kOk);
  const std::string to65 = to70.substr(0, 65);
  EXPECT_EQ(File(".JDX"), IndexRecord(RefCrc(to65), 1024));
  const auto subs = SubfieldsAt(File(".JHR"), 1024);
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_EQ(subs[0], std::make_pair(std::uint16_t{3}, to65));
  EXPECT_EQ(subs[2], std::make_pair(std::uint16_t{6}, std::string(100, 's')));

  base->SeekFirst(1);
  base->ReadHeader();
  // Reading the header back gives the cut name as well.
  EXPECT_EQ(base->GetTo(), to65);
}

TEST_F(JamMessageBaseTest, ASubfieldThatDoesNotFitIsLeftOutAndALaterSmallerOneAdded) {
  auto base = OpenBase();
  base->BeginMessage();
  base->SetTo("Bob");
  base->SetFrom("Sysop");
  const std::string big(255, 'k');
  for (int i = 0; i < 15; ++i) base->AppendControlLine(big);  // 15 x 263 = 3945 bytes
  base->AppendControlLine(big);                               // 4208: left out
  base->AppendControlLine(std::string(47, 'a'));              // 4000: left out
  base->AppendControlLine(std::string(46, 'b'));              // 3999: fits exactly
  ASSERT_EQ(base->WriteMessage(), kOk);                       // names no longer fit

  const std::string jhr = File(".JHR");
  // The subfield area holds at most 3999 bytes, so the sixteen control lines fill it and the
  // recipient and sender subfields are dropped.
  EXPECT_EQ(At32(jhr, 1024 + 8), 3999u);
  EXPECT_EQ(jhr.size(), 1024u + 76 + 3999);
  const auto subs = SubfieldsAt(jhr, 1024);
  ASSERT_EQ(subs.size(), 16u);
  for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(subs[i].second, big);
  // A control line with no known keyword becomes subfield 2000 holding the line.
  EXPECT_EQ(subs[15], std::make_pair(std::uint16_t{2000}, std::string(46, 'b')));
}

TEST_F(JamMessageBaseTest, ControlLinesBecomeSubfields) {
  struct Case {
    std::string line;
    std::string subs;
    std::uint32_t msgIdCrc = kNone;
    std::uint32_t replyCrc = kNone;
  };
  // Keywords are matched case-sensitively, with or without the leading byte 1, and colons, spaces
  // after them and trailing spaces are dropped. MSGID is cut to 100 characters and PID to 40.
  // INTL, TOPT and FMPT give no subfield. MSGID and REPLY also set their hashes at header offsets
  // 16 and 20.
  const Case cases[] = {
      {"\x01MSGID: 2:250/10 12345678", Sub(4, "2:250/10 12345678"), RefCrc("2:250/10 12345678")},
      {"MSGID::  1:2/3 ab ", Sub(4, "1:2/3 ab"), RefCrc("1:2/3 ab")},
      {"\x01MSGID: " + std::string(120, 'm'), Sub(4, std::string(100, 'm')),
       RefCrc(std::string(100, 'm'))},
      {"\x01PID: ZOK 1.0", Sub(7, "ZOK 1.0")},
      {"\x01PID: " + std::string(50, 'p'), Sub(7, std::string(40, 'p'))},
      {"\x01INTL 2:250/1 2:250/10", ""},
      {"\x01TOPT 3", ""},
      {"\x01"
       "FMPT 2",
       ""},
      {"\x01REPLY: 2:250/1 abcd1234", Sub(5, "2:250/1 abcd1234"), kNone,
       RefCrc("2:250/1 abcd1234")},
      {"\x01PATH: 250/10 1", Sub(2002, "250/10 1")},
      {"\x01"
       "FLAGS DIR ",
       Sub(2000, "FLAGS DIR")},
      {"\x01msgid: lower case", Sub(2000, "msgid: lower case")},
      {"\x01PIDGIN", Sub(7, "GIN")},  // the keyword is only the first three letters
  };
  auto base = OpenBase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    base->BeginMessage();
    base->AppendControlLine(c.line);
    ASSERT_EQ(base->WriteMessage(), kOk);
    const std::string jhr = File(".JHR");
    const std::size_t header =
        At32(File(".JDX"), static_cast<std::size_t>(base->GetMsgNumber() - 1) * 8 + 4);
    EXPECT_EQ(jhr.substr(header + 76), c.subs);
    EXPECT_EQ(At32(jhr, header + 16), c.msgIdCrc);
    EXPECT_EQ(At32(jhr, header + 20), c.replyCrc);
    EXPECT_EQ(At32(jhr, header + 64), 0u);  // none of it went into the text
  }
  EXPECT_EQ(File(".JDT"), "");
}

TEST_F(JamMessageBaseTest, OpenAnswersTheFirstFailure) {
  struct Case {
    const char* what;
    std::string jhr;  // empty: no file
    bool jdt;
    bool jdx;
    ErrorCode expected;
  };
  const std::string info = InfoBlock(kPinnedSeconds, 0, 0, 1);
  // A missing .JHR, .JDT or .JDX answers 8888, and a .JHR one byte short of its info block answers
  // kShortRead; Exists follows .JHR alone, and Close answers kOk even after a failed Open.
  const Case cases[] = {
      {"no files", "", false, false, kFileNotFound},
      {"no .JDT", info, false, true, kFileNotFound},
      {"no .JDX", info, true, false, kFileNotFound},
      {"short .JHR", info.substr(0, 1023), true, true, kShortRead},
      {"complete", info, true, true, kOk},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("O" + std::to_string(i++));
    if (!c.jhr.empty()) WriteBytes(path + ".JHR", c.jhr);
    if (c.jdt) WriteBytes(path + ".JDT", "");
    if (c.jdx) WriteBytes(path + ".JDX", "");
    std::unique_ptr<JamMessageBase> base = JamMessageBase::New();
    base->SetPath(path);
    EXPECT_EQ(base->Exists(), !c.jhr.empty());
    EXPECT_EQ(base->Open(), c.expected);
    EXPECT_EQ(base->Close(), kOk);
  }
  std::unique_ptr<JamMessageBase> missingDir = JamMessageBase::New();
  // A directory that does not exist answers kPathNotFound rather than the 8888 of a missing file.
  missingDir->SetPath(Path("nodir/MAIN"));
  EXPECT_EQ(missingDir->Open(), kPathNotFound);
}

TEST_F(JamMessageBaseTest, ThePathKeeps124CharactersAndTheFactoryMakesJamBases) {
  // The location is 140 characters in all; only the first 124 are kept, so the files are named
  // after that prefix.
  const std::string location = Path(std::string(140 - dir_.size(), 'B'));
  std::unique_ptr<JamMessageBase> base = JamMessageBase::New();
  base->SetPath(location);
  ASSERT_EQ(base->Create(0, 0), kOk);
  EXPECT_TRUE(fs::exists(location.substr(0, 124) + ".JHR"));

  AreaRef area;
  // The leading letter j of the area identifier yields a JamMessageBase for the location that
  // follows it.
  ASSERT_TRUE(OpenArea(&area, "j" + location));
  EXPECT_NE(dynamic_cast<JamMessageBase*>(area.get()), nullptr);
  EXPECT_TRUE(CloseArea(&area));
  // When OpenArea fails, it leaves the area reference empty.
  EXPECT_FALSE(OpenArea(&area, "J" + Path("MISSING")));
  EXPECT_EQ(area, nullptr);
}

TEST_F(JamMessageBaseTest, AnOverflowFileThatFailsStoresNothing) {
  struct Case {
    const char* what;
    ErrorCode createFault;
    ErrorCode writeFault;
  };
  // The overflow file fails either when it is created or on a write.
  for (const Case& c : {Case{"creation", kTooManyOpenFiles, kOk}, Case{"write", kOk, kDiskFull}}) {
    SCOPED_TRACE(c.what);
    const std::string name = c.what;
    auto base = OpenBase(name);
    ASSERT_EQ(Post(*base, "Ann", "first\r"), kOk);
    const auto before = Snapshot();
    platform_.createFault = c.createFault;
    platform_.overflowWriteFault = c.writeFault;
    base->BeginMessage();
    base->SetTo("Bob");
    base->AppendText(TextOf(6000));  // the 4001st character needs the overflow file
    // AppendText already reports the fault through LastError, and WriteMessage then answers the
    // same code.
    const ErrorCode expected = c.createFault != kOk ? c.createFault : c.writeFault;
    EXPECT_EQ(base->LastError(), expected);
    EXPECT_EQ(base->WriteMessage(), expected);
    EXPECT_EQ(Snapshot(), before);  // no stray overflow file either
    // The first byte of .JHR can be locked from elsewhere, so the failed write kept no lock.
    EXPECT_TRUE(LockableElsewhere(Path(name) + ".JHR", 0, 1));

    // The next message is not spoilt by the failed one.
    platform_.createFault = kOk;
    platform_.overflowWriteFault = kOk;
    // With the faults off, a 4500-character text goes through the overflow file and lands right
    // after the first text.
    ASSERT_EQ(Post(*base, "Bob", TextOf(4500)), kOk);
    EXPECT_EQ(File(".JDT", name), "first\r" + TextOf(4500));
    EXPECT_EQ(StrayFiles(), 0);
    ASSERT_EQ(base->Close(), kOk);
  }
}

}  // namespace
}  // namespace zok::jam_testing
