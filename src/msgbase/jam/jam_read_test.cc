// Reading a JAM base back: headers and text, seeking and searching, deleting and
// rewriting headers, damaged headers from other programs, and the last-read records.

#include "msgbase/jam/jam_message_base.h"

#include <filesystem>
#include <string>
#include <vector>

#include "foreign_lock.h"
#include "gtest/gtest.h"
#include "msgbase/jam/jam_test_support.h"

namespace zok::jam_testing {
namespace {

using testing::LockableElsewhere;
using testing::WriteBytes;

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST_F(JamMessageBaseTest, WrittenMessagesAreReadFoundAndSought) {
  {
    auto base = OpenBase();
    base->SetMailType(kMailLocal);
    base->BeginMessage();
    base->SetFrom("Sysop");
    base->SetTo("John Doe");
    base->SetSubject("First");
    base->SetTime("14:30");
    base->SetOrig({2, 250, 10, 0});
    base->SetDest({2, 250, 1, 3});
    base->SetCost(5);
    base->SetReplyTo(17);
    base->SetNextReply(18);
    base->SetPrivate(true);
    base->AppendLine("Dear John,");
    base->AppendText("The quick brown fox jumps over the lazy dog");
    ASSERT_EQ(base->WriteMessage(), kOk);
    base->BeginMessage();
    base->SetTo("Ann Other");
    base->SetReceived(true);
    ASSERT_EQ(base->WriteMessage(), kOk);
    ASSERT_EQ(Post(*base, "JOHN DOE", "again\r", "Third"), kOk);
    ASSERT_EQ(base->Close(), kOk);
  }

  auto base = OpenBase("MAIN", false);
  EXPECT_EQ(base->GetHighMsgNumber(), 3);
  EXPECT_EQ(base->CountMessages(), 3);
  base->SeekFirst(0);
  ASSERT_TRUE(base->SeekFound());
  base->ReadHeader();
  EXPECT_EQ(base->GetMsgNumber(), 1);
  EXPECT_EQ(base->GetMessagePos(), 1);
  EXPECT_EQ(base->GetFrom(), "Sysop");
  EXPECT_EQ(base->GetTo(), "John Doe");
  EXPECT_EQ(base->GetSubject(), "First");
  EXPECT_EQ(base->GetDate(), "03-07-94");
  EXPECT_EQ(base->GetTime(), "14:30");
  EXPECT_EQ(base->GetCost(), 5);
  EXPECT_EQ(base->GetReplyTo(), 17);
  EXPECT_EQ(base->GetNextReply(), 18);
  EXPECT_TRUE(base->IsPrivate());
  EXPECT_TRUE(base->IsOutbound());
  EXPECT_FALSE(base->IsReceived());
  EXPECT_FALSE(base->IsDeleted());
  NetAddress orig, dest;
  base->GetOrig(&orig);
  base->GetDest(&dest);
  EXPECT_EQ(AddressToText(orig), "2:250/10");
  EXPECT_EQ(AddressToText(dest), "2:250/1.3");

  base->BeginTextRead();
  EXPECT_EQ(base->ReadLine(20), "Dear John,");
  EXPECT_FALSE(base->LastLineWrapped());
  const std::int32_t position = base->GetTextPos();
  EXPECT_EQ(base->ReadLine(20), "The quick brown fox");
  EXPECT_TRUE(base->LastLineWrapped());
  base->SetTextPos(position);
  EXPECT_EQ(base->ReadLine(20), "The quick brown fox");
  EXPECT_EQ(base->ReadLine(20), "jumps over the lazy");
  EXPECT_EQ(base->ReadLine(20), "dog");  // the CR LF that WriteMessage added
  EXPECT_FALSE(base->LastLineWrapped());
  EXPECT_TRUE(base->EndOfText());
  EXPECT_EQ(base->ReadLine(20), "");

  base->SeekNext();
  ASSERT_TRUE(base->SeekFound());
  base->ReadHeader();
  EXPECT_EQ(base->GetMsgNumber(), 2);
  EXPECT_EQ(base->GetTime(), " 9:05");
  EXPECT_TRUE(base->IsReceived());
  base->SeekNext();
  EXPECT_TRUE(base->SeekFound());
  base->SeekNext();
  EXPECT_FALSE(base->SeekFound());
  base->SeekFirst(2);
  base->SeekPrevious();
  ASSERT_TRUE(base->SeekFound());
  EXPECT_EQ(base->GetMessagePos(), 2);  // still the header loaded last
  base->ReadHeader();
  EXPECT_EQ(base->GetMsgNumber(), 1);
  base->SeekPrevious();
  EXPECT_FALSE(base->SeekFound());
  base->SeekFirst(4);
  EXPECT_FALSE(base->SeekFound());

  // Either name, any case; a received message is not new mail.
  base->FindFirstTo("john doe", "");
  ASSERT_TRUE(base->FindToFound());
  EXPECT_EQ(base->GetMsgNumber(), 1);
  base->FindNextTo();
  ASSERT_TRUE(base->FindToFound());
  EXPECT_EQ(base->GetMsgNumber(), 3);
  EXPECT_EQ(base->GetSubject(), "Third");
  base->FindNextTo();
  EXPECT_FALSE(base->FindToFound());
  base->FindFirstTo("Nobody", "ann other");
  EXPECT_FALSE(base->FindToFound());
  base->FindFirstTo("Nobody", "JOHN Doe");
  EXPECT_TRUE(base->FindToFound());
  EXPECT_EQ(base->GetBoard(), 0);
}

TEST_F(JamMessageBaseTest, ReadLineWrapsAfterTheLastBlankOrHard) {
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> lines;
    std::vector<bool> wrapped;
  };
  const Case cases[] = {
      {"The quick brown fox jumps over the lazy dog\r",
       10,
       {"The quick", "brown fox", "jumps over", "the lazy", "dog"},
       {true, true, true, true, false}},
      {"abcdefghijklmnop\r", 5, {"abcde", "fghij", "klmno", "p"}, {true, true, true, false}},
      {"a\nb\0c\x8d"
       "d\r12345\r"s,
       5,
       {"abcd", "12345"},
       {false, false}},
      {std::string(300, 'z') + "\r", 0, {"z", "z"}, {true, true}},  // width 0 reads as 1
  };
  auto base = OpenBase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(Post(*base, "Ann", c.text), kOk);
    base->SetMessagePos(base->GetMsgNumber());
    base->ReadHeader();
    base->BeginTextRead();
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(base->ReadLine(c.width), c.lines[i]) << i;
      EXPECT_EQ(base->LastLineWrapped(), c.wrapped[i]) << i;
    }
  }
}

TEST_F(JamMessageBaseTest, RewriteAndDeleteChangeTheHeaderUnderTheLock) {
  auto base = OpenBase();
  ASSERT_EQ(Post(*base, "Ann", "one\r"), kOk);
  ASSERT_EQ(Post(*base, "Ann", "two\r"), kOk);
  const std::string index = File(".JDX");
  const std::size_t first = At32(index, 4);

  base->SeekFirst(1);
  base->ReadHeader();
  base->SetReceived(true);
  base->RewriteHeader();
  std::string jhr = File(".JHR");
  EXPECT_EQ(At32(jhr, first + 52), 0x00800000u | 0x00000008u);
  EXPECT_EQ(jhr.substr(0, 1024), InfoBlock(kPinnedSeconds, 3, 2, 1));

  base->DeleteMessage();
  EXPECT_TRUE(base->IsDeleted());
  base->DeleteMessage();  // already deleted: counted once
  jhr = File(".JHR");
  EXPECT_EQ(At32(jhr, first + 52), 0x80000000u | 0x00800000u | 0x00000008u);
  EXPECT_EQ(jhr.substr(0, 1024), InfoBlock(kPinnedSeconds, 4, 1, 1));
  EXPECT_EQ(File(".JDX"), index);
  EXPECT_EQ(base->CountMessages(), 1);
  EXPECT_TRUE(LockableElsewhere(Path() + ".JHR", 0, 1));

  base->SetMessagePos(2);
  base->ReadHeader();
  base->SetReceived(false);
  base->DeleteMessage();
  base->FindFirstTo("Ann", "");
  EXPECT_FALSE(base->FindToFound());
  // A new message numbers on after the deleted ones.
  ASSERT_EQ(Post(*base, "Ann", "three\r"), kOk);
  EXPECT_EQ(base->GetMsgNumber(), 3);
  base->FindFirstTo("Ann", "");
  EXPECT_EQ(base->GetMsgNumber(), 3);
}

// Another program cut ".JHR" inside the header we loaded: deleting it reports the short
// read and changes nothing, rather than deciding on bytes that were never read.
TEST_F(JamMessageBaseTest, DeletingAHeaderCutShortInTheFileChangesNothing) {
  auto base = OpenBase();
  ASSERT_EQ(Post(*base, "Ann", "one\r"), kOk);
  const std::size_t first = At32(File(".JDX"), 4);
  base->SetMessagePos(1);
  base->ReadHeader();
  ASSERT_EQ(base->GetMsgNumber(), 1);
  for (const std::size_t kept : {std::size_t{0}, std::size_t{40}, std::size_t{75}}) {
    WriteBytes(Path() + ".JHR", File(".JHR").substr(0, first + kept));
    const auto before = Snapshot();
    base->DeleteMessage();
    EXPECT_EQ(base->LastError(), kShortRead) << kept;
    EXPECT_FALSE(base->IsDeleted()) << kept;
    EXPECT_EQ(Snapshot(), before) << kept;
    EXPECT_TRUE(LockableElsewhere(Path() + ".JHR", 0, 1));
  }
}

// Another program may leave a header with more subfields than our buffer holds: it is
// read as far as it goes, and never written back as if it were a composed one.
TEST_F(JamMessageBaseTest, AnOversizeHeaderIsReadInPartAndNotWrittenOut) {
  auto base = OpenBase();
  ASSERT_EQ(Post(*base, "Ann", "x\r"), kOk);
  std::string jhr = File(".JHR");
  const std::string subs = jhr.substr(1024 + 76);
  jhr.replace(1024 + 8, 4, U32(5000));
  WriteBytes(Path() + ".JHR", jhr + std::string(5000 - subs.size(), 'q'));
  const auto before = Snapshot();

  base->SetMessagePos(1);
  base->ReadHeader();
  EXPECT_EQ(base->GetMsgNumber(), 1);
  EXPECT_EQ(base->GetTo(), "Ann");
  EXPECT_EQ(base->GetSubject(), "Hello");
  EXPECT_EQ(base->WriteMessage(), kGeneralFailure);
  EXPECT_EQ(Snapshot(), before);
}

// A damaged header may place its text anywhere up to 4 GiB into ".JDT": a text beyond
// the positions the reader can reach reads as empty instead of outside the buffer.
TEST_F(JamMessageBaseTest, ATextBeyondTheReachablePositionsReadsAsEmpty) {
  auto base = OpenBase();
  ASSERT_EQ(Post(*base, "Ann", "first line\r"), kOk);
  const std::string jhr = File(".JHR");
  const struct {
    std::uint32_t offset;
    std::uint32_t length;
  } cases[] = {{0x80000000u, 11}, {0xFFFFFFF0u, 64}, {0x7FFFFFF0u, 32}, {0, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    std::string damaged = jhr;
    damaged.replace(1024 + 60, 8, U32(c.offset) + U32(c.length));
    WriteBytes(Path() + ".JHR", damaged);
    base->SetMessagePos(1);
    base->ReadHeader();
    base->BeginTextRead();
    EXPECT_TRUE(base->EndOfText()) << c.offset;
    EXPECT_EQ(base->ReadChar(), 0) << c.offset;
    EXPECT_EQ(base->ReadLine(79), "") << c.offset;
  }
}

// The base number of the info block may put the numbers at either end of the 32-bit
// range: seeking and searching step across it without overflowing, and stop at the
// base's last message instead of starting again from its first.
TEST_F(JamMessageBaseTest, NumbersAtTheEndsOfThe32BitRangeAreSoughtAndFoundOnce) {
  for (const std::uint32_t baseNumber : {0x7FFFFFFFu, 0x80000000u}) {
    const std::string name = "EDGE" + std::to_string(baseNumber);
    {
      auto base = OpenBase(name);
      ASSERT_EQ(Post(*base, "Ann", "x\r"), kOk);
      ASSERT_EQ(base->Close(), kOk);
    }
    std::string jhr = File(".JHR", name);
    jhr.replace(20, 4, U32(baseNumber));
    WriteBytes(Path(name) + ".JHR", jhr);

    auto base = OpenBase(name, false);
    const auto number = static_cast<std::int32_t>(baseNumber);
    EXPECT_EQ(base->GetHighMsgNumber(), number);
    base->SeekFirst(number);
    ASSERT_TRUE(base->SeekFound()) << baseNumber;
    base->ReadHeader();
    EXPECT_EQ(base->GetTo(), "Ann");
    base->SeekNext();
    EXPECT_FALSE(base->SeekFound()) << baseNumber;
    base->SeekFirst(number);
    base->SeekPrevious();
    EXPECT_FALSE(base->SeekFound()) << baseNumber;
    base->FindFirstTo("Ann", "");
    EXPECT_TRUE(base->FindToFound()) << baseNumber;
    base->FindNextTo();
    EXPECT_FALSE(base->FindToFound()) << baseNumber;
    EXPECT_EQ(base->Close(), kOk);
  }
}

TEST_F(JamMessageBaseTest, LastReadRecordsAreFoundByUserAndAppended) {
  auto base = OpenBase();
  EXPECT_EQ(base->GetLastRead(5), 0);
  base->SetLastRead(5, 10);
  EXPECT_EQ(File(".JLR"), U32(0) + U32(5) + U32(10) + U32(10));
  base->SetLastRead(5, 12);
  base->SetLastRead(-7, 3);
  EXPECT_EQ(File(".JLR"), U32(0) + U32(5) + U32(10) + U32(12) + U32(0) +
                              U32(static_cast<std::uint32_t>(-7)) + U32(3) + U32(3));
  EXPECT_EQ(base->GetLastRead(5), 12);
  EXPECT_EQ(base->GetLastRead(-7), 3);
  EXPECT_EQ(base->GetLastRead(9), 0);
  EXPECT_EQ(base->LastError(), kOk);

  // A missing ".JLR" is made; many users are searched past the first block read.
  fs::remove(Path() + ".JLR");
  for (int user = 0; user < 300; ++user) base->SetLastRead(user, user * 2);
  EXPECT_EQ(File(".JLR").size(), 300u * 16);
  EXPECT_EQ(base->GetLastRead(299), 598);
  EXPECT_TRUE(LockableElsewhere(Path() + ".JHR", 0, 1));
}

}  // namespace
}  // namespace zok::jam_testing
