// Reading the Hudson base back: headers and text, seeking a board, searching by name,
// deleting, rewriting headers and the last-read pointers.

#include "msgbase/hudson/hudson_message_base.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foreign_lock.h"
#include "gtest/gtest.h"
#include "msgbase/hudson/hudson_test_support.h"
#include "scratch_dir.h"

namespace zok::hudson_testing {
namespace {

using testing::LockableElsewhere;
using testing::ReadBytes;
using testing::ScratchDir;

namespace fs = std::filesystem;

// --- Reading, seeking, searching, deleting ---------------------------------------------

TEST(HudsonReadTest, WrittenMessageReadsBack) {
  ScratchDir dir;
  // One message goes to board 3 first, so the board 7 message lands at record 1 with number 2.
  ASSERT_EQ(PostTo(dir, 3, {.to = "Other"}), kOk);
  {
    std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
    Compose(*base, {.to = "John Doe",
                    .subject = "Level raised",
                    .lines = {"\x01PID: ZOK 1.0", "First line", "", Pattern(600)},
                    .isPrivate = true});
    // Zone 2, net 280, node 1, point 0, which reads back below as 2:280/1.
    base->SetDest({2, 280, 1, 0});
    ASSERT_EQ(base->WriteMessage(), kOk);
    ASSERT_EQ(base->Close(), kOk);
  }
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  // SeekFirst(1) skips record 0, which is on board 3, and stops at record 1.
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
  EXPECT_EQ(base->GetTime(), "09:05");
  EXPECT_EQ(base->GetBoard(), 7);
  EXPECT_TRUE(base->IsPrivate());
  EXPECT_FALSE(base->IsDeleted());
  NetAddress dest;
  base->GetDest(&dest);
  EXPECT_EQ(AddressToText(dest), "2:280/1");

  // Lines come back without their carriage returns, and the empty line comes back as an empty
  // string.
  base->BeginTextRead();
  EXPECT_EQ(base->LastError(), kOk);
  EXPECT_EQ(base->ReadLine(79), "\x01PID: ZOK 1.0");
  EXPECT_EQ(base->ReadLine(79), "First line");
  EXPECT_FALSE(base->LastLineWrapped());
  EXPECT_EQ(base->ReadLine(79), "");
  // 600 characters without a blank, across three records, cut at the maximum.
  const std::string long_line = Pattern(600);
  // 255 + 255 + 90 = 600. The first two pieces are wrapped because another character arrived while
  // the line was full; the last piece ends at its carriage return.
  EXPECT_EQ(base->ReadLine(255), long_line.substr(0, 255));
  EXPECT_TRUE(base->LastLineWrapped());
  EXPECT_EQ(base->ReadLine(255), long_line.substr(255, 255));
  EXPECT_EQ(base->ReadLine(255), long_line.substr(510));
  EXPECT_FALSE(base->LastLineWrapped());
  // EndOfText turns true only when a read runs past the last loaded block, not when the last line
  // is returned.
  EXPECT_FALSE(base->EndOfText());
  EXPECT_EQ(base->ReadChar(), '\0');
  EXPECT_TRUE(base->EndOfText());
}

TEST(HudsonReadTest, WritingWithoutBeginMessageAfterReadingIsRefused) {
  ScratchDir dir;
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
  Compose(*base, {});
  base->AppendText(Pattern(64 * 255 - 1));
  // The text of 64 * 255 - 1 characters is written whole; after it is read to the end,
  // WriteMessage is called again with no new message begun.
  ASSERT_EQ(base->WriteMessage(), kOk);
  base->BeginTextRead();
  while (!base->EndOfText()) (void)base->ReadChar();  // the reader stands past block 64
  const auto before = Snapshot(dir.path());
  // Both refusals return kHudsonTextTooLong, the second after the cursor is reset to 0, and the
  // snapshot shows no file in the directory changed.
  EXPECT_EQ(base->WriteMessage(), kHudsonTextTooLong);
  base->SetTextPos(0);
  EXPECT_EQ(base->WriteMessage(), kHudsonTextTooLong);
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// A text position packs block and character into 32 bits: every value set, including
// the negative ones a caller may hand over, reads back unchanged.
TEST(HudsonReadTest, TextPositionsRoundTripOverTheWholeRange) {
  // The base is never opened, because the text position needs no files.
  std::unique_ptr<HudsonMessageBase> base = HudsonMessageBase::New();
  // 65536 + 1 is block 1, character 1; 64 * 65536 + 255 is block 64, character 255; -1 is block
  // 65535, character 65535.
  for (const std::int32_t position :
       {0, 65536 + 1, 64 * 65536 + 255, 0x7FFF0000, 0x7FFFFFFF, -1, -65536,
        static_cast<std::int32_t>(0x80000000u), static_cast<std::int32_t>(0xFFFF0001u)}) {
    base->SetTextPos(position);
    EXPECT_EQ(base->GetTextPos(), position);
  }
}

TEST(HudsonReadTest, ReadLineWrapsAfterTheLastBlank) {
  // In case two, ten a's are full when a blank arrives and have no break, so they are cut there.
  // The next line drops that blank, keeps the second blank and nine b's, and is cut at the maximum
  // because its only blank is at index 0.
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
  // Each case gets its own directory and base, so no text carries over between cases.
  for (const auto& c : cases) {
    ScratchDir dir;
    std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);
    Compose(*base, {});
    base->AppendText(c.text);
    ASSERT_EQ(base->WriteMessage(), kOk);
    base->BeginTextRead();
    // "exactly" fills its line just as the return arrives, so it is not wrapped; in the last case
    // the line feed and the 0x8D byte are passed over, giving "abcd".
    for (const auto& [line, wrapped] : c.lines) {
      EXPECT_EQ(base->ReadLine(c.max), line) << c.text;
      EXPECT_EQ(base->LastLineWrapped(), wrapped) << c.text << " / " << line;
    }
    // Past the last line, ReadLine returns an empty string and end of text is reported.
    EXPECT_EQ(base->ReadLine(c.max), "");
    EXPECT_TRUE(base->EndOfText());
  }
}

TEST(HudsonReadTest, SeekWalksTheBoardThroughManyIndexWindows) {
  ScratchDir dir;
  std::vector<StoredMessage> messages;
  std::vector<unsigned> board7;  // numbers SeekNext should find, in order
  // Every third message goes to board 3 and the rest to board 7. Every fiftieth has attribute 1,
  // which the counts below treat as deleted, so 12 of the 600 are deleted.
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
    // WriteBase stores message n at record n - 1.
    EXPECT_EQ(number, static_cast<unsigned>(base->GetMessagePos()) + 1);
    found.push_back(number);
  }
  EXPECT_EQ(found, board7);

  std::vector<unsigned> back;
  // The backward walk from where the forward one stopped begins at 598, the second-to-last board 7
  // message, not at 599.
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
  // No message numbered 601 or above exists, so nothing is found.
  base->SeekFirst(601);
  EXPECT_FALSE(base->SeekFound());

  std::array<std::uint16_t, 200> highs{};
  // highs is indexed from 0 by board: index 6 is board 7, index 2 is board 3, and index 0 is board
  // 1, which has no messages.
  base->GetHighPerBoard(&highs);
  EXPECT_EQ(highs[6], 599);  // 600 is board 3 and deleted
  EXPECT_EQ(highs[2], 597);
  EXPECT_EQ(highs[0], 0);
  EXPECT_EQ(base->IndexRecordCount(), 600);
  // 12 = 600 / 50 messages carry attribute 1.
  EXPECT_EQ(base->GetTotalActive(), 600 - 12);
  EXPECT_EQ(base->CountMessages(), 600 - 12);
}

TEST(HudsonReadTest, FindToMatchesEitherNameAndPassesOverReceived) {
  ScratchDir dir;
  std::vector<StoredMessage> messages;
  std::vector<int> expected;
  for (unsigned n = 1; n <= 250; ++n) {
    StoredMessage m{n, 7};
    // 40, 80 … 240 go to "john doe" and 55, 110, 165, 220 to "JANE ROE"; no number is in both
    // lists, so sorting puts them in record order. 61, 122, 183 and 244 are for John Doe but
    // received.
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
  // Names match without regard to case or surrounding blanks, and a match on either name counts.
  for (base->FindFirstTo("  John Doe ", "jane roe"); base->FindToFound(); base->FindNextTo()) {
    found.push_back(base->GetMessagePos());
    EXPECT_EQ(base->GetMsgNumber(), base->GetMessagePos() + 1);  // the header was read
  }
  EXPECT_EQ(base->LastError(), kOk);
  EXPECT_EQ(found, expected);
}

TEST(HudsonReadTest, DeleteAndRewriteHeader) {
  ScratchDir dir;
  // Records 0, 1 and 2 hold numbers 1, 2 and 3, on boards 7, 3 and 7.
  ASSERT_EQ(PostTo(dir, 7, {.to = "A"}), kOk);
  ASSERT_EQ(PostTo(dir, 3, {.to = "B"}), kOk);
  ASSERT_EQ(PostTo(dir, 7, {.to = "C"}), kOk);
  std::unique_ptr<HudsonMessageBase> base = OpenBase(dir, 7);

  for (int time = 0; time < 2; ++time) {  // a second delete changes nothing more
    base->SetMessagePos(0);
    base->DeleteMessage();
    EXPECT_EQ(base->LastError(), kOk);
    // After the delete, the info record counts one active message on each of boards 3 and 7.
    // Header byte 24 gets the deleted bit, the to-index entry becomes "* Deleted *", and the index
    // entry takes 65535 as its number.
    EXPECT_EQ(ReadBytes(dir / "MSGINFO.BBS"), Info(1, 3, 2, {{3, 1}, {7, 1}}));
    EXPECT_EQ(HeaderByte(dir, 0, 24), 0x01u);
    EXPECT_EQ(ReadBytes(dir / "MSGTOIDX.BBS").substr(0, 36), Field(36, "\x0B* Deleted *"));
    EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS"),
              IndexEntry(65535, 7) + IndexEntry(2, 3) + IndexEntry(3, 7));
    // The lock range in MSGINFO.BBS is free again after each delete.
    EXPECT_TRUE(LockableElsewhere(dir / "MSGINFO.BBS", 406, 2));
  }
  EXPECT_EQ(base->CountMessages(), 2);
  // Record 0 is deleted and record 1 is on board 3, so the first board 7 message is at record 2.
  base->SeekFirst(1);
  ASSERT_TRUE(base->SeekFound());
  EXPECT_EQ(base->GetMessagePos(), 2);

  base->SetMessagePos(1);
  base->ReadHeader();
  // Marking record 1 received and rewriting it sets attribute 0x10 and puts "* Received *" in its
  // to-index entry, while its index entry stays number 2 on board 3.
  base->SetReceived(true);
  base->RewriteHeader();
  EXPECT_EQ(base->LastError(), kOk);
  EXPECT_EQ(HeaderByte(dir, 1, 24), 0x10u);
  EXPECT_EQ(ReadBytes(dir / "MSGTOIDX.BBS").substr(36, 36), Field(36, "\x0C* Received *"));
  EXPECT_EQ(ReadBytes(dir / "MSGIDX.BBS").substr(3, 3), IndexEntry(2, 3));
}

TEST(HudsonReadTest, LastReadPointersPerUserAndBoard) {
  ScratchDir dir;
  std::unique_ptr<HudsonMessageBase> board7 = OpenBase(dir, 7);
  std::unique_ptr<HudsonMessageBase> board3 = OpenBase(dir, 3);
  EXPECT_EQ(board7->GetLastRead(3), 0);  // no file yet

  // LASTREAD.BBS holds one 400-byte record per user number, with a 16-bit word per board at byte
  // (board - 1) * 2, so board 7 is at byte 12 and board 3 at byte 4. Writing user 3 makes the file
  // four records long.
  board7->SetLastRead(3, 42);
  board3->SetLastRead(3, 0x12345);  // the low 16 bits are kept
  board7->SetLastRead(1, 5);        // an earlier record: the file stays as long

  // User 1 has 5 for board 7; user 3 has 0x2345 for board 3 and 42 for board 7.
  std::string expected(4 * 400, '\0');
  expected.replace(1 * 400 + 12, 2, Word(5));
  expected.replace(3 * 400 + 4, 2, Word(0x2345));
  expected.replace(3 * 400 + 12, 2, Word(42));
  // Created in the spelling of the other base files; one in another spelling is used.
  EXPECT_EQ(ReadBytes(dir / "LASTREAD.BBS"), expected);
  // With the file renamed to another spelling, SetLastRead writes into that file and creates no
  // LASTREAD.BBS.
  fs::rename(dir / "LASTREAD.BBS", dir / "LastRead.Bbs");
  board7->SetLastRead(3, 42);
  EXPECT_EQ(FileNames(dir.path()).count("LASTREAD.BBS"), 0u);
  EXPECT_EQ(ReadBytes(dir / "LastRead.Bbs"), expected);

  EXPECT_EQ(board7->GetLastRead(3), 42);
  EXPECT_EQ(board3->GetLastRead(3), 0x2345);
  // User 0's record exists but was never written, so it reads 0.
  EXPECT_EQ(board7->GetLastRead(0), 0);
  EXPECT_EQ(board7->GetLastRead(4), 0);  // beyond the file
  std::array<std::uint8_t, 400> record;
  board7->ReadLastReadRecord(3, &record);
  EXPECT_EQ(std::string(record.begin(), record.end()), expected.substr(1200, 400));
  // A record past the end of the file comes back as 400 zero bytes.
  board7->ReadLastReadRecord(9, &record);
  EXPECT_EQ(std::string(record.begin(), record.end()), std::string(400, '\0'));
}

}  // namespace
}  // namespace zok::hudson_testing
