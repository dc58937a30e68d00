/*
 * Tests the journal's byte format and its append path. A helper builds entries that fill every
 * field with values near their limits, and ExpectSame compares field by field. The format tests
 * round-trip entries, cut and corrupt encoded bytes to see where ParseJournal stops and how it
 * names the damage, read the end mark, and read a hand-built entry of the earlier layout. The last
 * test drives NotificationJournal in a scratch directory under a counting platform and checks that
 * done marks cost no writes of their own.
 */
#include "notify/journal_format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "msgbase/jam/name_crc.h"
#include "notify/journal.h"
#include "run_platform.h"
#include "scratch_dir.h"

namespace zok {
namespace {

// Only record, kind and name vary between entries; kinds other than greeting get two record fields
// and greetings none, as the format has it.
JournalEntry Entry(std::uint32_t record, NotificationKind kind, const std::string& name) {
  JournalEntry entry;
  entry.record = record;
  entry.kind = kind;
  entry.fromLevel = 10;
  // 65535 is the largest 16-bit level, so a wrong field width would show in the round trip.
  entry.toLevel = 65535;
  entry.runDate = "94-03-07";
  entry.name = name;
  entry.areaId = "H007/srv/bbs/";
  if (kind != NotificationKind::kGreeting) {
    // Embedded NULs need the explicit length. The second literal is split because a hex escape
    // runs on through hex digits, and "\x08" joined to "06" would become one character. Each
    // field's before and after are equal in length, 2 and 9 bytes, as the decoder demands.
    entry.fields = {{.offset = 450, .before = std::string("\x0A\x00", 2), .after = "\xFF\xFF"},
                    {.offset = 905,
                     .before = std::string(9, '\0'),
                     .after = "\x08"
                              "06-07-94"}};
  }
  // Private set, a negative replyTo, a byte above 0x7F, control lines and an empty line exercise
  // the flags byte, the signed reply-to and zero-length texts.
  entry.message = {.from = "Sysop",
                   .to = name,
                   .subject = "Level \xE9",
                   .date = "03-07-94",
                   .time = "09:05:08",
                   .mailType = kMailLocal,
                   .outbound = true,
                   .privateMessage = true,
                   .replyTo = -2,
                   .lines = {"\x01PID: ZOK 1.10", "\x01MSGID: 2:250/10 461E81AF", "", "Hi"}};
  return entry;
}

// Compares field by field, since neither JournalEntry nor ComposedMessage defines equality.
void ExpectSame(const JournalEntry& a, const JournalEntry& b) {
  EXPECT_EQ(a.record, b.record);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.fromLevel, b.fromLevel);
  EXPECT_EQ(a.toLevel, b.toLevel);
  EXPECT_EQ(a.runDate, b.runDate);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.areaId, b.areaId);
  EXPECT_EQ(a.fields, b.fields);
  EXPECT_EQ(a.done, b.done);
  const ComposedMessage& m = a.message;
  const ComposedMessage& n = b.message;
  EXPECT_EQ(std::tie(m.from, m.to, m.subject, m.date, m.time, m.lines),
            std::tie(n.from, n.to, n.subject, n.date, n.time, n.lines));
  EXPECT_EQ(std::tie(m.mailType, m.outbound, m.privateMessage, m.replyTo),
            std::tie(n.mailType, n.outbound, n.privateMessage, n.replyTo));
}

// Record 70000 needs more than 16 bits, checking the u32 width; the done second entry checks that
// the state byte outside the payload survives parsing.
TEST(JournalFormatTest, EntriesComeBackWholeWithTheirState) {
  JournalEntry first = Entry(0, NotificationKind::kGreeting, "Joe Caller");
  JournalEntry second = Entry(70000, NotificationKind::kSubscription, "Una");
  second.done = true;
  const std::string bytes = EncodeJournalEntry(first) + EncodeJournalEntry(second);
  // The layout the README documents: signature, length, checksum, payload, state.
  EXPECT_EQ(bytes.substr(0, 4), "ZJE2");
  const JournalContents contents = ParseJournal(bytes);
  EXPECT_EQ(contents.damage, JournalDamage::kNone);
  ASSERT_EQ(contents.entries.size(), 2u);
  ExpectSame(contents.entries[0], first);
  ExpectSame(contents.entries[1], second);
  // The first entry starts the buffer, so its own state offset indexes the joined bytes directly.
  EXPECT_EQ(bytes[StateByteOffset(EncodeJournalEntry(first))], kStatePending);
}

TEST(JournalFormatTest, AJournalCutAnywhereKeepsTheEntriesBeforeTheCut) {
  const std::string first = EncodeJournalEntry(Entry(1, NotificationKind::kCalls, "A"));
  const std::string second = EncodeJournalEntry(Entry(2, NotificationKind::kRatioDown, "B"));
  const std::string bytes = first + second;
  // For every cut from one byte: before the first entry ends nothing is read and the tail is torn,
  // exactly at its end the bytes are clean, past it one entry is kept and the rest is torn.
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    const JournalContents contents = ParseJournal(bytes.substr(0, cut));
    EXPECT_EQ(contents.damage, cut == first.size() ? JournalDamage::kNone
                                                   : JournalDamage::kTornTail);
    EXPECT_EQ(contents.entries.size(), cut < first.size() ? 0u : 1u);
  }
}

TEST(JournalFormatTest, DamageIsTornOnlyInTheLastEntry) {
  const std::string first = EncodeJournalEntry(Entry(1, NotificationKind::kUpload, "A"));
  const std::string second = EncodeJournalEntry(Entry(2, NotificationKind::kRatioUp, "B"));
  // Each case flips one byte with XOR 0x40 and gives the damage expected, the entries kept and
  // where reading stopped.
  const struct {
    const char* what;
    std::size_t at;  // byte changed
    JournalDamage damage;
    std::size_t whole;
    std::size_t damageAt;
  } cases[] = {
      {"signature of the first", 0, JournalDamage::kDamaged, 0, 0},
      {"payload of the first", 20, JournalDamage::kDamaged, 0, 0},
      {"state of the first", first.size() - 1, JournalDamage::kDamaged, 0, 0},
      {"length of the first", 7, JournalDamage::kDamaged, 0, 0},
      {"signature of the last", first.size(), JournalDamage::kDamaged, 1, first.size()},
      {"payload of the last", first.size() + 20, JournalDamage::kTornTail, 1, first.size()},
      {"state of the last", first.size() + second.size() - 1, JournalDamage::kTornTail, 1,
       first.size()},
  };
  // Byte 7 is the length's high byte: the flip adds 0x40000000 to the length, far past the limit,
  // so it is damage. In the last entry, a flipped payload or state byte is a torn tail, but a
  // flipped signature matches no prefix and is damage.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = first + second;
    bytes[c.at] = static_cast<char>(bytes[c.at] ^ 0x40);
    const JournalContents contents = ParseJournal(bytes);
    EXPECT_EQ(contents.damage, c.damage);
    EXPECT_EQ(contents.entries.size(), c.whole);
    EXPECT_EQ(contents.damageAt, c.damageAt);
  }
  // Bytes matching no signature prefix are damage at offset 0.
  EXPECT_EQ(ParseJournal("garbage that is no journal").damage, JournalDamage::kDamaged);
}

// The run's end mark: whole, it says the run's memory was written; cut short, it is a
// torn tail like any other.
TEST(JournalFormatTest, TheEndMarkIsReadAfterTheEntries) {
  const std::string entry = EncodeJournalEntry(Entry(1, NotificationKind::kCalls, "A"));
  const JournalContents whole = ParseJournal(entry + std::string(kMemoryWrittenMark));
  EXPECT_TRUE(whole.memoryWritten);
  EXPECT_EQ(whole.damage, JournalDamage::kNone);
  EXPECT_EQ(whole.entries.size(), 1u);
  // "ZJW" is a prefix of the end mark, so it reads as a torn tail, not as damage, and does not
  // count as the mark.
  const JournalContents torn = ParseJournal(entry + "ZJW");
  EXPECT_FALSE(torn.memoryWritten);
  EXPECT_EQ(torn.damage, JournalDamage::kTornTail);
  EXPECT_FALSE(ParseJournal(entry).memoryWritten);
}

// A journal an earlier version left is still delivered from: its entry proves a change
// by the level alone, in the configured area. Its bytes are written out here by hand.
TEST(JournalFormatTest, AnEntryOfTheEarlierLayoutIsStillRead) {
  // Little-endian fields built by hand, so the test does not rest on the Writer it checks: u16(20)
  // gives the bytes 14 00.
  const auto u16 = [](int v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  };
  const auto text = [&](const std::string& t) { return u16(static_cast<int>(t.size())) + t; };
  // Old payload order: record 5, kind 2, levels 10 and 20, run date and name, then straight to the
  // message texts with no area or fields; the two bytes after the time are mail type 0 and flags
  // with the outbound bit, then reply-to 0 and one line.
  const std::string payload =
      std::string("\x05\x00\x00\x00", 4) + "\x02" + u16(10) + u16(20) + text("94-03-07") +
      text("Joe Caller") + text("Sysop") + text("Joe Caller") + text("Calls") + text("03-07-94") +
      text("09:05") + std::string("\x00\x01", 2) + std::string(4, '\0') + u16(1) + text("Hi");
  // The same CRC-32 the format uses, computed here from the step function.
  std::uint32_t crc = 0xFFFFFFFF;
  for (char c : payload) crc = Crc32Step(static_cast<std::uint8_t>(c), crc);
  crc ^= 0xFFFFFFFF;
  // The 32-bit length as two u16 halves, the high half zero for so short a payload; the checksum
  // follows, low half first.
  std::string head = "ZJE1" + u16(static_cast<int>(payload.size())) + u16(0);
  head += u16(static_cast<int>(crc & 0xFFFF)) + u16(static_cast<int>(crc >> 16));
  // A pending state byte, so the entry is expected not done.
  const JournalContents contents = ParseJournal(head + payload + "P");
  ASSERT_EQ(contents.damage, JournalDamage::kNone);
  ASSERT_EQ(contents.entries.size(), 1u);
  const JournalEntry& entry = contents.entries[0];
  EXPECT_EQ(entry.record, 5u);
  EXPECT_EQ(entry.kind, NotificationKind::kCalls);
  EXPECT_EQ(entry.name, "Joe Caller");
  EXPECT_EQ(entry.areaId, "");
  // The field the decoder makes: offset 450, levels 10 and 20 as little-endian byte pairs.
  EXPECT_EQ(entry.fields, (std::vector<RecordField>{{.offset = 450,
                                                     .before = std::string("\x0A\x00", 2),
                                                     .after = std::string("\x14\x00", 2)}}));
  EXPECT_EQ(entry.message.lines, std::vector<std::string>{"Hi"});
  EXPECT_FALSE(entry.done);
}

// A done mark rides on the next entry's write: each message costs the journal one write
// and one commit, and the file holds exactly what marking in place would have left.
TEST(NotificationJournalTest, DoneMarksRideOnTheNextEntry) {
  testing::ScratchDir dir;
  testing::RunPlatform platform;
  ScopedPlatform installed(platform);
  const std::string path = dir / "zok.jnl";
  NotificationJournal journal(path);
  JournalEntry entries[] = {Entry(1, NotificationKind::kGreeting, "Ann Able"),
                            Entry(2, NotificationKind::kCalls, "Bob Baker"),
                            Entry(3, NotificationKind::kCalls, "Cy Crane")};
  // `first` keeps the first entry's state offset; `at` is reused for the later entries.
  std::int64_t first = 0;
  std::int64_t at = 0;
  ASSERT_EQ(journal.Append(entries[0], &first), kOk);
  ASSERT_EQ(journal.MarkDone(first), kOk);
  ASSERT_EQ(journal.Append(entries[1], &at), kOk);
  ASSERT_EQ(journal.MarkDone(at), kOk);
  ASSERT_EQ(journal.Append(entries[2], &at), kOk);
  // Three appends, three writes: the marks of the first two entries went out in the writes of the
  // entries after them.
  EXPECT_EQ(platform.writes["ZOK.JNL"], 3);
  // One commit per Append; MarkDone commits nothing.
  EXPECT_EQ(platform.callCounts[testing::PlatformCall::kSync], 3);
  // The last entry's mark waits for an entry that never comes: it stays pending.
  ASSERT_EQ(journal.MarkDone(at), kOk);
  // Marking the last entry only records its mark as due.
  EXPECT_EQ(platform.writes["ZOK.JNL"], 3);
  // Until the run settles its marks before its end writes.
  ASSERT_EQ(journal.SettleMarks(), kOk);
  // SettleMarks writes the single due byte, the fourth write.
  EXPECT_EQ(platform.writes["ZOK.JNL"], 4);

  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // The file must equal the three entries encoded as done, as if each mark had been written in
  // place.
  entries[0].done = entries[1].done = entries[2].done = true;
  EXPECT_EQ(bytes, EncodeJournalEntry(entries[0]) + EncodeJournalEntry(entries[1]) +
                       EncodeJournalEntry(entries[2]));
}

}  // namespace
}  // namespace zok
