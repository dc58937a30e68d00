/*
 * Drives the JAM message base through its public calls and checks the files it leaves against
 * bytes composed here from the record layouts: .JHR (info block and headers), .JDT (texts), .JDX
 * (index) and .JLR (last-read records). Little-endian helpers build the expected images (U16, U32,
 * InfoBlock, FixedHeader, Sub, IndexRecord) and read fields back out (At16, At32, SubfieldsAt),
 * and RefCrc computes the name hash separately from the code under test. TestPlatform wraps the
 * real platform so every test sees one pinned clock, can count lock attempts and pauses, and can
 * switch on create, write and sync faults. The fixture installs that platform through
 * ScopedPlatform and runs each test in a scratch directory that is also the working directory.
 * Directory snapshots let a test show that a failed operation changed no byte, and the last test
 * forks writer processes to show concurrent writers never share a number or a file position.
 */
#include "msgbase/jam/jam_message_base.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foreign_lock.h"
#include "gtest/gtest.h"
#include "msgbase/area_factory.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok {
namespace {

using testing::ForeignLock;
using testing::LockableElsewhere;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

namespace fs = std::filesystem;
using namespace std::string_literals;

// --- Expected bytes, spelled out from the record layouts ------------------------------------

constexpr std::uint32_t kNone = 0xFFFFFFFF;
// 7 March 1994 09:05:08 and 09:05:00 in Unix seconds of local time.
constexpr std::uint32_t kPinnedSeconds = 763031108;
// Default for the written field of expected headers: 763031108 - 8, the pinned moment cut to its
// minute.
constexpr std::uint32_t kPinnedMinute = 763031100;

// Low byte first, so U16(0x1234) is the two bytes 0x34 0x12.
std::string U16(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// Low half first: U32(0x12345678) gives the bytes 78 56 34 12.
std::string U32(std::uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }

std::uint32_t At32(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  // Walks the four bytes from the highest address down, so the first byte ends up lowest; at()
  // throws instead of reading past a short image, which gtest reports as a failed test.
  for (std::size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + i));
  return v;
}

// The inverse of U16: the byte at offset is the low half.
std::uint16_t At16(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(offset)) |
                                    (static_cast<unsigned char>(bytes.at(offset + 1)) << 8));
}

// The JAM name hash, bit by bit: reflected CRC-32 (0xEDB88320) of the text with A-Z
// lowered, started at all ones, not inverted at the end.
std::uint32_t RefCrc(std::string_view text) {
  // Starting at all ones means the empty text hashes to kNone, as the reference test checks.
  std::uint32_t crc = 0xFFFFFFFF;
  for (char ch : text) {
    unsigned char b = static_cast<unsigned char>(ch);
    // Only ASCII A-Z is lowered; every other byte, including those above 127, is hashed as it is.
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0u);
  }
  return crc;
}

std::string InfoBlock(std::uint32_t created, std::uint32_t modCounter, std::uint32_t active,
                      std::uint32_t baseNumber) {
  // The 1024-byte info block: signature, created at 4, modification counter at 8, active count at
  // 12, a field expected as kNone at 16 and the base number at 20, then 1000 zero bytes.
  return std::string("JAM\0", 4) + U32(created) + U32(modCounter) + U32(active) + U32(kNone) +
         U32(baseNumber) + std::string(1000, '\0');
}

// Fields of the 76-byte fixed header that tests vary; the defaults describe a message with no
// MSGID or REPLY hash, no reply links and the pinned clock.
struct Fixed {
  std::uint32_t subLen = 0;
  std::uint32_t msgIdCrc = kNone;
  std::uint32_t replyCrc = kNone;
  std::uint32_t replyTo = 0;
  std::uint32_t reply1st = 0;
  std::uint32_t written = kPinnedMinute;
  std::uint32_t processed = kPinnedSeconds;
  std::uint32_t number = 0;
  std::uint32_t attr = 0;
  std::uint32_t textOffset = 0;
  std::uint32_t textLen = 0;
  std::uint32_t cost = 0;
};

// Byte offsets that the tests read back with At32: subfield length 8, MSGID hash 16, REPLY hash
// 20, reply-to 24, first reply 28, written 36, processed 44, number 48, attributes 52, text offset
// 60, text length 64, cost 72; the U16(1) and the zero fields are the same in every expected
// header.
std::string FixedHeader(const Fixed& h) {
  return std::string("JAM\0", 4) + U16(1) + U16(0) + U32(h.subLen) + U32(0) + U32(h.msgIdCrc) +
         U32(h.replyCrc) + U32(h.replyTo) + U32(h.reply1st) + U32(0) + U32(h.written) + U32(0) +
         U32(h.processed) + U32(h.number) + U32(h.attr) + U32(0) + U32(h.textOffset) +
         U32(h.textLen) + U32(kNone) + U32(h.cost);
}

// An 8-byte head (id, a zero, data length) and then the data, so Sub(2, "Sysop") takes 13 bytes.
std::string Sub(std::uint16_t id, const std::string& data) {
  return U16(id) + U16(0) + U32(static_cast<std::uint32_t>(data.size())) + data;
}

// An 8-byte .JDX record: the recipient-name hash, then the offset in .JHR where that message's
// header starts; record k lies at byte k * 8.
std::string IndexRecord(std::uint32_t crc, std::uint32_t headerOffset) {
  return U32(crc) + U32(headerOffset);
}

// The subfields of the header at `offset` of a ".JHR" image, as (id, data).
std::vector<std::pair<std::uint16_t, std::string>> SubfieldsAt(const std::string& jhr,
                                                               std::size_t offset) {
  // Subfields begin right after the 76-byte fixed part, and their total length comes from the
  // header's field at offset 8.
  std::vector<std::pair<std::uint16_t, std::string>> subs;
  std::size_t pos = offset + 76;
  const std::size_t end = pos + At32(jhr, offset + 8);
  // A trailing fragment shorter than a subfield head is ignored, and data running past the end of
  // the image is clipped by substr.
  while (pos + 8 <= end) {
    const std::uint32_t length = At32(jhr, pos + 4);
    subs.emplace_back(At16(jhr, pos), jhr.substr(pos + 8, length));
    pos += 8 + length;
  }
  return subs;
}

// A text of `n` characters in lines of up to 50, the last character a CR.
std::string TextOf(std::size_t n, char first = 'a') {
  // Every 50th character (index 49, 99, ...) and the last one are CR, and the rest cycle through
  // the alphabet from first; so TextOf(4) is "abc\r" and no line holds more than 49 letters.
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text +=
        (i % 50 == 49 || i + 1 == n) ? '\r' : static_cast<char>(first + static_cast<int>(i % 26));
  }
  return text;
}

// --- Processes and platform doubles -----------------------------------------------------------

// The real platform with the clock pinned to 7 March 1994 09:05:08, counted lock attempts
// and pauses, and faults that a test switches on.
class TestPlatform : public PlatformWrapper {
 public:
  // Every call that is not overridden goes straight to the real platform.
  TestPlatform() : PlatformWrapper(RealPlatform()) {}

  // Source of the created and processed stamps, which is why the expected info blocks and headers
  // carry kPinnedSeconds.
  DateTimeParts Now() override { return {1994, 3, 7, 9, 5, 8, 1}; }
  // With skipSleep set, the lock retry loop runs without waiting, so giving up after 150 attempts
  // takes no real time.
  void SleepMs(int milliseconds) override {
    ++sleeps;
    sleptMs += milliseconds;
    if (!skipSleep) target().SleepMs(milliseconds);
  }
  // Counted before delegating, so a test can tell a fresh file lock from a nested LockBase that
  // takes none.
  ErrorCode LockRange(int fd, std::int64_t start, std::int64_t length) override {
    ++lockAttempts;
    return PlatformWrapper::LockRange(fd, start, length);
  }
  // Remembers the path behind each descriptor so WriteAt can fail writes by file name; when a
  // descriptor number is reused, the next successful Open overwrites its entry.
  ErrorCode Open(std::string_view path, OpenMode mode, int* fd) override {
    const ErrorCode code = PlatformWrapper::Open(path, mode, fd);
    if (code == kOk) pathOf[*fd] = std::string(path);
    return code;
  }
  // A set createFault fails overflow-file creation before anything is made; on success the
  // descriptor is kept so that writes to that file alone can be failed.
  ErrorCode CreateUniqueFile(std::string_view directory, std::string* path, int* fd) override {
    if (createFault != kOk) return createFault;
    const ErrorCode code = PlatformWrapper::CreateUniqueFile(directory, path, fd);
    if (code == kOk) overflowFd = *fd;
    return code;
  }
  // Overflow faults are checked first; pathOf[fd] adds an empty entry for a descriptor not opened
  // through Open, and an empty path matches no suffix.
  ErrorCode WriteAt(int fd, std::int64_t offset, const void* buffer, std::size_t count) override {
    if (overflowWriteFault != kOk && fd == overflowFd) return overflowWriteFault;
    if (!failWritesTo.empty() && pathOf[fd].ends_with(failWritesTo)) return kDiskFull;
    return PlatformWrapper::WriteAt(fd, offset, buffer, count);
  }
  ErrorCode Sync(int fd) override {
    return syncFault != kOk ? syncFault : PlatformWrapper::Sync(fd);
  }

  bool skipSleep = false;
  int sleeps = 0;
  int sleptMs = 0;  // asked for, whether waited or skipped
  int lockAttempts = 0;
  ErrorCode createFault = kOk;
  ErrorCode overflowWriteFault = kOk;
  std::string failWritesTo;  // writes to the file whose path ends so answer 101
  ErrorCode syncFault = kOk;  // every commit answers it
  // Descriptor of the most recent overflow file, -1 until one is created.
  int overflowFd = -1;
  std::map<int, std::string> pathOf;
};

class JamMessageBaseTest : public ::testing::Test {
 protected:
  // The working directory is process-wide, so changing it here affects every thread of the test
  // process.
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    // The overflow file of a long text goes to the current directory.
    previousDir_ = fs::current_path();
    fs::current_path(dir_);
  }
  // Restores the working directory so the next test does not start inside a removed scratch
  // directory.
  void TearDown() override { fs::current_path(previousDir_); }

  // The base path without extension; each base file adds its own extension to it.
  std::string Path(const std::string& name = "MAIN") const { return dir_ + "/" + name; }

  // With create true a fresh base with zero counters is written first; with false, the files are
  // opened as an earlier step or another program left them. EXPECT is used because ASSERT cannot
  // be used in a function that returns a value.
  std::unique_ptr<JamMessageBase> OpenBase(const std::string& name = "MAIN", bool create = true) {
    auto base = JamMessageBase::New();
    base->SetPath(Path(name));
    if (create) {
      EXPECT_EQ(base->Create(0, 0), kOk);
    }
    EXPECT_EQ(base->Open(), kOk);
    return base;
  }

  std::string File(const std::string& extension, const std::string& name = "MAIN") const {
    return ReadBytes(Path(name) + extension);
  }

  // Every file of the directory with its bytes: "nothing changed" compares two of these.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      files[entry.path().filename().string()] = ReadBytes(entry.path().string());
    }
    return files;
  }

  // Files of the directory that belong to no base: left-over overflow files.
  int StrayFiles() const {
    // Several bases may share the directory, so any file with a base extension counts as belonging
    // to one.
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".JHR" && ext != ".JDT" && ext != ".JDX" && ext != ".JLR") ++count;
    }
    return count;
  }

  // Composes and writes a plain local message.
  static ErrorCode Post(JamMessageBase& base, const std::string& to, const std::string& text,
                        const std::string& subject = "Hello") {
    // From is always Sysop, so a posted header carries To, From and Subject subfields in that
    // order.
    base.SetMailType(kMailLocal);
    base.BeginMessage();
    base.SetFrom("Sysop");
    base.SetTo(to);
    base.SetSubject(subject);
    base.AppendText(text);
    return base.WriteMessage();
  }

  ScratchDir scratch_;
  std::string dir_;
  fs::path previousDir_;
  // platform_ is declared before scoped_, so the wrapper exists when it is installed and outlives
  // scoped_, which members destroy in reverse order.
  TestPlatform platform_;
  ScopedPlatform scoped_{platform_};
};

TEST(JamReferenceCrcTest, MatchesTheKnownValue) {
  // The same value for "ABC" shows the lowering, and the empty text keeps the start value.
  EXPECT_EQ(RefCrc("abc"), 0xCADBBE3Du);
  EXPECT_EQ(RefCrc("ABC"), 0xCADBBE3Du);
  EXPECT_EQ(RefCrc(""), kNone);
}

TEST_F(JamMessageBaseTest, TwoMessagesIntoAFreshBaseByteForByte) {
  // A fresh base: created is the pinned clock, both counters are 0, the base number is 1, and the
  // other three files are empty.
  auto base = OpenBase();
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
  // No MSGID or REPLY line is added, so both hashes in this header stay kNone.
  base->SetReplyTo(0);
  base->SetPrivate(true);
  base->AppendLine("Hello John,");
  base->AppendLine("bye");
  ASSERT_EQ(base->WriteMessage(), kOk);

  // A netmail with everything else the header carries, and no CR at the end.
  base->SetMailType(kMailNet);
  base->BeginMessage();
  // Becomes subfield 4, and its hash goes into the header at offset 16; it comes first because
  // control-line subfields come before the name subfields.
  base->AppendControlLine("\x01MSGID: 2:250/10 12345678");
  base->SetFrom("Sysop");
  base->SetTo("Ann Other");
  base->SetSubject("Re: hi");
  // The 30 seconds of the time text are not stored, so written is 23:59:00.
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

  // Subfield order is To (3), From (2), Subject (6): 16 + 13 + 21 = 50 bytes.
  const std::string subs1 = Sub(3, "John Doe") + Sub(2, "Sysop") + Sub(6, "Level upgrade");
  // Text length 16 is "Hello John,\r" (12) plus "bye\r" (4), since AppendLine ends each line with
  // a CR.
  const std::string header1 = FixedHeader(
      {.subLen = 50, .number = 1, .attr = 0x00800000 | 0x00000004, .textOffset = 0, .textLen = 16});
  // Control lines first, then To, From, Subject, destination (1) and origin (0); only the
  // destination has a point, so only it shows ".3".
  const std::string subs2 = Sub(4, "2:250/10 12345678") + Sub(3, "Ann Other") + Sub(2, "Sysop") +
                            Sub(6, "Re: hi") + Sub(1, "2:250/1.3") + Sub(0, "2:250/10");
  // The text starts where the first one ended (16), and its 12 bytes include the CR LF that
  // WriteMessage appended to a text with no final CR.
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

  // Both counters rise to 2 over the two writes, while created keeps its value.
  EXPECT_EQ(File(".JHR"), InfoBlock(kPinnedSeconds, 2, 2, 1) + header1 + subs1 + header2 + subs2);
  EXPECT_EQ(File(".JDT"), "Hello John,\rbye\rNo CR here\r\n");
  // The second header starts right after the first: 1024 + 76 + 50 = 1150.
  EXPECT_EQ(File(".JDX"), IndexRecord(RefCrc("John Doe"), 1024) +
                              IndexRecord(RefCrc("Ann Other"), 1024 + 76 + 50));
  EXPECT_EQ(File(".JLR"), "");
  EXPECT_EQ(StrayFiles(), 0);
}

TEST_F(JamMessageBaseTest, TextLengthsAroundTheBufferAreStoredAndReadBackWhole) {
  // 4000 fits the text buffer; 4001 is the first length to spill into an overflow file, and 10000
  // spills by more than a buffer.
  for (std::size_t n : {std::size_t{4000}, std::size_t{4001}, std::size_t{10000}}) {
    SCOPED_TRACE(n);
    const std::string name = "T" + std::to_string(n);
    auto base = OpenBase(name);
    // TextOf(n) ends in CR, so WriteMessage appends nothing and exactly n bytes are stored.
    const std::string text = TextOf(n);
    base->BeginMessage();
    base->SetTo("Reader");
    base->AppendText(text);
    // Past 4000 characters the beginning waits in an overflow file.
    EXPECT_EQ(StrayFiles(), n > 4000 ? 1 : 0);
    ASSERT_EQ(base->WriteMessage(), kOk);
    // Once written, the overflow file is gone and its content is at the front of the stored text.
    EXPECT_EQ(StrayFiles(), 0);
    EXPECT_EQ(File(".JDT", name), text);
    const std::string jhr = File(".JHR", name);
    // Each length gets its own fresh base, so the text offset is 0 and the length is n.
    EXPECT_EQ(At32(jhr, 1024 + 60), 0u);
    EXPECT_EQ(At32(jhr, 1024 + 64), n);

    base->SeekFirst(1);
    ASSERT_TRUE(base->SeekFound());
    base->ReadHeader();
    base->BeginTextRead();
    std::string back;
    while (!base->EndOfText()) back += base->ReadChar();
    EXPECT_EQ(back, text);
    // Past the end, ReadChar answers NUL instead of failing.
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
  // The second index record spans bytes 8 to 15, and its header offset is at 12.
  const std::size_t second = At32(File(".JDX"), 8 + 4);
  EXPECT_EQ(At32(jhr, second + 48), 2u);
  // Offset 4 is the current end of .JDT and the length is 0; no CR LF is added to an empty text,
  // so .JDT stays at four bytes.
  EXPECT_EQ(At32(jhr, second + 60), 4u);
  EXPECT_EQ(At32(jhr, second + 64), 0u);
}

TEST_F(JamMessageBaseTest, NumbersContinueFromTheBaseNumberAndTheIndexCount) {
  struct Case {
    std::uint32_t baseNumber;
    int records;
    std::int32_t expected;
  };
  // The new number is the base number plus the index record count: 1 + 10, 100 + 3, and 100 + 0
  // for an empty index.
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
    // The filler is never parsed and only moves the end of .JHR to 1124, where the new header
    // goes; counters of 5 and 0 against 10 records show that WriteMessage raises what the file
    // holds instead of recounting.
    WriteBytes(Path(name) + ".JHR", InfoBlock(kPinnedSeconds, 5, 0, c.baseNumber) + earlier);
    std::string index;
    // Dummy hash and offset; only the number of records matters here.
    for (int i = 0; i < c.records; ++i) index += IndexRecord(0x11111111, 1024);
    WriteBytes(Path(name) + ".JDX", index);

    auto base = OpenBase(name, false);
    ASSERT_EQ(Post(*base, "Ann Other", "x\r"), kOk);
    EXPECT_EQ(base->GetMsgNumber(), c.expected);
    EXPECT_EQ(base->GetHighMsgNumber(), c.expected);
    EXPECT_EQ(File(".JDX", name), index + IndexRecord(RefCrc("Ann Other"), 1124));
    const std::string jhr = File(".JHR", name);
    // Modification counter 5 to 6 and active count 0 to 1; the earlier bytes are untouched.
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
  // Two-digit years: 05 reads as 2005, while 80 and 94 read as 1980 and 1994.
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
    // Header offset of the message just written, from its index record at (number - 1) * 8 + 4,
    // since the base number is 1.
    const std::size_t header =
        At32(File(".JDX"), static_cast<std::size_t>(base->GetMsgNumber() - 1) * 8 + 4);
    EXPECT_EQ(At32(jhr, header + 36), c.expected);
    // Processed stays at the pinned clock whatever date is set.
    EXPECT_EQ(At32(jhr, header + 44), kPinnedSeconds);
  }
}

TEST_F(JamMessageBaseTest, LongNamesAndSubjectsAreCut) {
  // 70 characters: "Recipient " is 10, plus 60.
  const std::string to70 = "Recipient " + std::string(60, 'r');
  auto base = OpenBase();
  ASSERT_EQ(Post(*base, to70, "x\r", std::string(120, 's')), kOk);
  const std::string to65 = to70.substr(0, 65);
  // The index hash is taken over the name as cut, not as given.
  EXPECT_EQ(File(".JDX"), IndexRecord(RefCrc(to65), 1024));
  const auto subs = SubfieldsAt(File(".JHR"), 1024);
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_EQ(subs[0], std::make_pair(std::uint16_t{3}, to65));
  // The subject is cut to 100 characters; the From in subs[1] is short enough to keep whole.
  EXPECT_EQ(subs[2], std::make_pair(std::uint16_t{6}, std::string(100, 's')));

  base->SeekFirst(1);
  base->ReadHeader();
  // The header read back holds the cut name too.
  EXPECT_EQ(base->GetTo(), to65);
}

TEST_F(JamMessageBaseTest, ASubfieldThatDoesNotFitIsLeftOutAndALaterSmallerOneAdded) {
  auto base = OpenBase();
  base->BeginMessage();
  base->SetTo("Bob");
  base->SetFrom("Sysop");
  // Each 255-byte control line costs 263 bytes with its subfield head.
  const std::string big(255, 'k');
  for (int i = 0; i < 15; ++i) base->AppendControlLine(big);  // 15 x 263 = 3945 bytes
  base->AppendControlLine(big);                               // 4208: left out
  base->AppendControlLine(std::string(47, 'a'));              // 4000: left out
  base->AppendControlLine(std::string(46, 'b'));              // 3999: fits exactly
  ASSERT_EQ(base->WriteMessage(), kOk);                       // names no longer fit

  const std::string jhr = File(".JHR");
  // 3999 is the largest total the subfields reach; the two rejected lines and the To and From
  // names are all missing.
  EXPECT_EQ(At32(jhr, 1024 + 8), 3999u);
  EXPECT_EQ(jhr.size(), 1024u + 76 + 3999);
  const auto subs = SubfieldsAt(jhr, 1024);
  ASSERT_EQ(subs.size(), 16u);
  for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(subs[i].second, big);
  // A line with no known keyword is stored whole under id 2000.
  EXPECT_EQ(subs[15], std::make_pair(std::uint16_t{2000}, std::string(46, 'b')));
}

TEST_F(JamMessageBaseTest, ControlLinesBecomeSubfields) {
  struct Case {
    std::string line;
    std::string subs;
    std::uint32_t msgIdCrc = kNone;
    std::uint32_t replyCrc = kNone;
  };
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
  // The cases show that the leading \x01 is optional; colons and blanks after a keyword are
  // skipped and trailing blanks trimmed. MSGID is cut to 100 characters before hashing and PID to
  // 40. INTL, TOPT and FMPT leave no subfield, and PATH becomes id 2002 without its keyword.
  // Anything else, a lower-case keyword included, is kept whole under id 2000.
  auto base = OpenBase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    base->BeginMessage();
    base->AppendControlLine(c.line);
    ASSERT_EQ(base->WriteMessage(), kOk);
    const std::string jhr = File(".JHR");
    const std::size_t header =
        At32(File(".JDX"), static_cast<std::size_t>(base->GetMsgNumber() - 1) * 8 + 4);
    // Each case writes one header at the end of .JHR, so everything after its fixed part is its
    // subfields; an empty expectation means no subfield at all.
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
  // A missing .JHR, .JDT or .JDX gives kFileNotFound, and a .JHR one byte short of its 1024-byte
  // info block gives kShortRead.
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
    // Exists depends on .JHR alone.
    EXPECT_EQ(base->Exists(), !c.jhr.empty());
    EXPECT_EQ(base->Open(), c.expected);
    // Close answers kOk even after a failed Open.
    EXPECT_EQ(base->Close(), kOk);
  }
  std::unique_ptr<JamMessageBase> missingDir = JamMessageBase::New();
  missingDir->SetPath(Path("nodir/MAIN"));
  // A missing directory gives its own code, apart from a missing file.
  EXPECT_EQ(missingDir->Open(), kPathNotFound);
}

TEST_F(JamMessageBaseTest, ThePathKeeps124CharactersAndTheFactoryMakesJamBases) {
  // Path() adds dir_ and a slash, so the location is 141 characters long, and only its first 124
  // name the files.
  const std::string location = Path(std::string(140 - dir_.size(), 'B'));
  std::unique_ptr<JamMessageBase> base = JamMessageBase::New();
  base->SetPath(location);
  ASSERT_EQ(base->Create(0, 0), kOk);
  EXPECT_TRUE(fs::exists(location.substr(0, 124) + ".JHR"));

  AreaRef area;
  // The factory reads a letter in front of the path; lower-case j opens a JAM base as upper-case J
  // does.
  ASSERT_TRUE(OpenArea(&area, "j" + location));
  EXPECT_NE(dynamic_cast<JamMessageBase*>(area.get()), nullptr);
  EXPECT_TRUE(CloseArea(&area));
  // A base that does not exist fails to open and leaves area null.
  EXPECT_FALSE(OpenArea(&area, "J" + Path("MISSING")));
  EXPECT_EQ(area, nullptr);
}

TEST_F(JamMessageBaseTest, AnOverflowFileThatFailsStoresNothing) {
  struct Case {
    const char* what;
    ErrorCode createFault;
    ErrorCode writeFault;
  };
  for (const Case& c : {Case{"creation", kTooManyOpenFiles, kOk}, Case{"write", kOk, kDiskFull}}) {
    SCOPED_TRACE(c.what);
    const std::string name = c.what;
    auto base = OpenBase(name);
    ASSERT_EQ(Post(*base, "Ann", "first\r"), kOk);
    // Taken after the first message, so the comparison covers that message's files as well.
    const auto before = Snapshot();
    platform_.createFault = c.createFault;
    platform_.overflowWriteFault = c.writeFault;
    base->BeginMessage();
    base->SetTo("Bob");
    base->AppendText(TextOf(6000));  // the 4001st character needs the overflow file
    // The fault shows in LastError as soon as AppendText needs the overflow file, and WriteMessage
    // answers it again.
    const ErrorCode expected = c.createFault != kOk ? c.createFault : c.writeFault;
    EXPECT_EQ(base->LastError(), expected);
    EXPECT_EQ(base->WriteMessage(), expected);
    EXPECT_EQ(Snapshot(), before);  // no stray overflow file either
    // The base lock on the first byte of .JHR is not left held.
    EXPECT_TRUE(LockableElsewhere(Path(name) + ".JHR", 0, 1));

    // The next message is not spoilt by the failed one.
    platform_.createFault = kOk;
    platform_.overflowWriteFault = kOk;
    // 4500 characters need the overflow file again, this time with no fault.
    ASSERT_EQ(Post(*base, "Bob", TextOf(4500)), kOk);
    EXPECT_EQ(File(".JDT", name), "first\r" + TextOf(4500));
    EXPECT_EQ(StrayFiles(), 0);
    ASSERT_EQ(base->Close(), kOk);
  }
}

TEST_F(JamMessageBaseTest, AFailureInsideWriteMessageReleasesTheLockAndKeepsTheCounters) {
  // A failed header write must leave no index record behind: the index record goes in
  // only after the header it points at.
  for (const std::string failing : {".JDX", ".JHR"}) {
    SCOPED_TRACE(failing);
    // Base names FAILJDX and FAILJHR; the file whose writes fail is picked by its path suffix.
    const std::string name = "FAIL" + failing.substr(1);
    auto base = OpenBase(name);
    ASSERT_EQ(Post(*base, "Ann", "first\r"), kOk);
    const std::string headers = File(".JHR", name);
    platform_.failWritesTo = name + failing;
    EXPECT_EQ(Post(*base, "Bob", "second\r"), kDiskFull);
    platform_.failWritesTo.clear();
    EXPECT_TRUE(LockableElsewhere(Path(name) + ".JHR", 0, 1));
    // Every file goes back to where it ended before the message; the counters were not
    // raised.
    EXPECT_EQ(File(".JDT", name), "first\r");
    EXPECT_EQ(File(".JHR", name).substr(0, 1024), InfoBlock(kPinnedSeconds, 1, 1, 1));
    EXPECT_EQ(File(".JHR", name), headers);
    // Still only the first message's 8-byte record.
    EXPECT_EQ(File(".JDX", name).size(), 8u);
  }
}

// A message is written once it is committed: a commit that fails is a failed write.
TEST_F(JamMessageBaseTest, AFailedCommitIsAFailedWrite) {
  // Every commit fails, so the first message ends in kWriteFault and still releases the lock;
  // clearing the fault lets the next one through.
  auto base = OpenBase();
  platform_.syncFault = kWriteFault;
  EXPECT_EQ(Post(*base, "Ann", "first\r"), kWriteFault);
  EXPECT_TRUE(LockableElsewhere(Path() + ".JHR", 0, 1));
  platform_.syncFault = kOk;
  EXPECT_EQ(Post(*base, "Bob", "second\r"), kOk);
}

TEST_F(JamMessageBaseTest, TheLockNestsAndGivesUpAfter150AttemptsWhenHeldElsewhere) {
  auto base = OpenBase();
  const std::string jhr = Path() + ".JHR";
  platform_.skipSleep = true;
  {
    ForeignLock other(jhr, 0, 1);
    ASSERT_TRUE(other.held());
    const auto before = Snapshot();
    // Each of the 150 refused attempts is followed by one pause, and no file is read or written.
    EXPECT_FALSE(base->LockBase());
    EXPECT_EQ(platform_.lockAttempts, 150);
    EXPECT_EQ(platform_.sleeps, 150);
    // UnlockBase answers false when no lock is held.
    EXPECT_FALSE(base->UnlockBase());
    // WriteMessage turns the lock timeout into kAccessDenied.
    EXPECT_EQ(Post(*base, "Ann", "text\r"), kAccessDenied);
    EXPECT_EQ(Snapshot(), before);
  }

  // The outermost LockBase reads the info block afresh.
  std::string changed = File(".JHR");
  changed[12] = 42;  // active messages
  WriteBytes(jhr, changed);
  platform_.lockAttempts = 0;
  // Only the outermost LockBase takes the file lock and rereads the info block; the nested call
  // counts up without another attempt.
  ASSERT_TRUE(base->LockBase());
  EXPECT_EQ(base->CountMessages(), 42);
  ASSERT_TRUE(base->LockBase());
  EXPECT_EQ(platform_.lockAttempts, 1);
  EXPECT_TRUE(base->UnlockBase());
  // One UnlockBase per LockBase: the file lock stays after the first and is released by the
  // second.
  EXPECT_FALSE(LockableElsewhere(jhr, 0, 1));
  EXPECT_TRUE(base->UnlockBase());
  EXPECT_TRUE(LockableElsewhere(jhr, 0, 1));
  EXPECT_FALSE(base->UnlockBase());
}

TEST_F(JamMessageBaseTest, WriteMessageAnswers5AfterFifteenSecondsOfAForeignLock) {
  auto base = OpenBase();
  ASSERT_EQ(Post(*base, "Ann", "first\r"), kOk);
  ForeignLock other(Path() + ".JHR", 0, 1);
  ASSERT_TRUE(other.held());
  const auto before = Snapshot();
  platform_.skipSleep = true;
  platform_.lockAttempts = 0;
  EXPECT_EQ(Post(*base, "Bob", "second\r"), kAccessDenied);
  EXPECT_EQ(platform_.lockAttempts, 150);
  // 150 pauses of 100 ms each.
  EXPECT_EQ(platform_.sleptMs, 15000);
  EXPECT_EQ(Snapshot(), before);
}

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
    // An upper-case name, so the search below shows that case does not matter.
    ASSERT_EQ(Post(*base, "JOHN DOE", "again\r", "Third"), kOk);
    ASSERT_EQ(base->Close(), kOk);
  }

  // Reopened without create, so every value below comes from the files.
  auto base = OpenBase("MAIN", false);
  EXPECT_EQ(base->GetHighMsgNumber(), 3);
  EXPECT_EQ(base->CountMessages(), 3);
  // SeekFirst(0) finds the first message numbered 0 or higher.
  base->SeekFirst(0);
  ASSERT_TRUE(base->SeekFound());
  base->ReadHeader();
  EXPECT_EQ(base->GetMsgNumber(), 1);
  // GetMessagePos answers the number of the header last loaded.
  EXPECT_EQ(base->GetMessagePos(), 1);
  EXPECT_EQ(base->GetFrom(), "Sysop");
  EXPECT_EQ(base->GetTo(), "John Doe");
  EXPECT_EQ(base->GetSubject(), "First");
  // No date was set, so the pinned clock's date shows; the time set is returned as given.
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
  // At width 20, "Dear John," ends at its CR and is not wrapped.
  EXPECT_EQ(base->ReadLine(20), "Dear John,");
  EXPECT_FALSE(base->LastLineWrapped());
  // Saved before the line that wraps; SetTextPos brings ReadLine back to it.
  const std::int32_t position = base->GetTextPos();
  EXPECT_EQ(base->ReadLine(20), "The quick brown fox");
  EXPECT_TRUE(base->LastLineWrapped());
  base->SetTextPos(position);
  EXPECT_EQ(base->ReadLine(20), "The quick brown fox");
  EXPECT_EQ(base->ReadLine(20), "jumps over the lazy");
  EXPECT_EQ(base->ReadLine(20), "dog");  // the CR LF that WriteMessage added
  EXPECT_FALSE(base->LastLineWrapped());
  EXPECT_TRUE(base->EndOfText());
  // After the end, ReadLine answers an empty line.
  EXPECT_EQ(base->ReadLine(20), "");

  base->SeekNext();
  ASSERT_TRUE(base->SeekFound());
  base->ReadHeader();
  EXPECT_EQ(base->GetMsgNumber(), 2);
  // No time was set: the pinned 09:05 shows with a blank in place of the leading zero.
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
  // There is no message 4.
  base->SeekFirst(4);
  EXPECT_FALSE(base->SeekFound());

  // Either name, any case; a received message is not new mail.
  base->FindFirstTo("john doe", "");
  ASSERT_TRUE(base->FindToFound());
  EXPECT_EQ(base->GetMsgNumber(), 1);
  // Message 2 went to Ann Other and is received, so it is skipped.
  base->FindNextTo();
  ASSERT_TRUE(base->FindToFound());
  EXPECT_EQ(base->GetMsgNumber(), 3);
  EXPECT_EQ(base->GetSubject(), "Third");
  base->FindNextTo();
  EXPECT_FALSE(base->FindToFound());
  // Ann Other's only message is received, so neither name finds anything.
  base->FindFirstTo("Nobody", "ann other");
  EXPECT_FALSE(base->FindToFound());
  // A match on the second name alone is enough.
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
  // A word longer than the width is cut at the width; in the third case the LF, NUL and 0x8D bytes
  // are not returned, so "a\nb\0c\x8dd" reads as "abcd".
  auto base = OpenBase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(Post(*base, "Ann", c.text), kOk);
    // Each case reads back the message it just posted.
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
  // Header offset of message 1.
  const std::size_t first = At32(index, 4);

  base->SeekFirst(1);
  base->ReadHeader();
  base->SetReceived(true);
  // Rewriting raises the modification counter from 2 to 3 but leaves the active count at 2.
  base->RewriteHeader();
  std::string jhr = File(".JHR");
  // SetReceived added 0x00000008 to the attributes.
  EXPECT_EQ(At32(jhr, first + 52), 0x00800000u | 0x00000008u);
  EXPECT_EQ(jhr.substr(0, 1024), InfoBlock(kPinnedSeconds, 3, 2, 1));

  // Deleting adds 0x80000000, raises the modification counter to 4 and lowers the active count to
  // 1; the index record is kept.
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
  // With message 2 deleted too, no message to Ann is left to find.
  base->DeleteMessage();
  base->FindFirstTo("Ann", "");
  EXPECT_FALSE(base->FindToFound());
  // A new message numbers on after the deleted ones.
  ASSERT_EQ(Post(*base, "Ann", "three\r"), kOk);
  // Index count 2 plus base number 1 gives 3.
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
  // Keeps 0, 40 and 75 of the 76 fixed-header bytes, so the cut falls inside the fixed part each
  // time.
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
  // The subfield length is raised to 5000, and the file is padded with q so that all 5000 declared
  // bytes are present.
  jhr.replace(1024 + 8, 4, U32(5000));
  WriteBytes(Path() + ".JHR", jhr + std::string(5000 - subs.size(), 'q'));
  const auto before = Snapshot();

  base->SetMessagePos(1);
  base->ReadHeader();
  EXPECT_EQ(base->GetMsgNumber(), 1);
  EXPECT_EQ(base->GetTo(), "Ann");
  EXPECT_EQ(base->GetSubject(), "Hello");
  // A header loaded from the file that did not fit the buffer is refused with kGeneralFailure, and
  // nothing is written.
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
    // Replaces the text offset and length at header offsets 60 and 64.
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
  // 0x7FFFFFFF is the largest int32, and 0x80000000 reads as the smallest, -2147483648.
  for (const std::uint32_t baseNumber : {0x7FFFFFFFu, 0x80000000u}) {
    const std::string name = "EDGE" + std::to_string(baseNumber);
    {
      auto base = OpenBase(name);
      ASSERT_EQ(Post(*base, "Ann", "x\r"), kOk);
      ASSERT_EQ(base->Close(), kOk);
    }
    std::string jhr = File(".JHR", name);
    // Base number at info block offset 20; the single message now carries that number.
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
    // No wrap from the largest int32 to the smallest, or from the last message back to the first.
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
  // A new record is 16 bytes: 0, the user number, then the value in both of the last two fields.
  EXPECT_EQ(File(".JLR"), U32(0) + U32(5) + U32(10) + U32(10));
  // A second set for user 5 changes only the last field, and GetLastRead answers from it; user -7
  // is stored as its unsigned bit pattern.
  base->SetLastRead(5, 12);
  base->SetLastRead(-7, 3);
  EXPECT_EQ(File(".JLR"), U32(0) + U32(5) + U32(10) + U32(12) + U32(0) +
                              U32(static_cast<std::uint32_t>(-7)) + U32(3) + U32(3));
  EXPECT_EQ(base->GetLastRead(5), 12);
  EXPECT_EQ(base->GetLastRead(-7), 3);
  // An unknown user answers 0 without setting an error.
  EXPECT_EQ(base->GetLastRead(9), 0);
  EXPECT_EQ(base->LastError(), kOk);

  // A missing ".JLR" is made; many users are searched past the first block read.
  fs::remove(Path() + ".JLR");
  for (int user = 0; user < 300; ++user) base->SetLastRead(user, user * 2);
  // 300 appends of one 16-byte record each, with no duplicates because the file was removed first.
  EXPECT_EQ(File(".JLR").size(), 300u * 16);
  EXPECT_EQ(base->GetLastRead(299), 598);
  // The base lock is released after each update.
  EXPECT_TRUE(LockableElsewhere(Path() + ".JHR", 0, 1));
}

// Four writer processes at once, each posting 25 messages through the factory the way
// the notification code does (open, compose, write, close); every fifth text is long
// enough to pass through an overflow file.
TEST_F(JamMessageBaseTest, ConcurrentWritersEachGetTheirOwnNumberAndPlace) {
  constexpr int kWriters = 4;
  constexpr int kEach = 25;
  {
    std::unique_ptr<JamMessageBase> creator = JamMessageBase::New();
    creator->SetPath(Path());
    ASSERT_EQ(creator->Create(0, 0), kOk);
  }
  auto subject = [](int writer, int i) {
    return "w" + std::to_string(writer) + " m" + std::to_string(i);
  };
  auto text = [&](int writer, int i) {
    std::string t;
    // Messages 0, 5, 10, 15 and 20 of each writer get at least 5000 characters, beyond the
    // 4000-character buffer; the rest get a single line.
    const std::size_t length = i % 5 == 0 ? 5000 : 1;
    for (int line = 0; t.size() < length; ++line) {
      t += subject(writer, i) + " line " + std::to_string(line) + "\r";
    }
    return t;
  };
  auto to = [](int writer) { return "User " + std::to_string(writer); };

  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    // Each child has its own base object and descriptors; the lock on .JHR is the only thing
    // coordinating them here.
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) {
        AreaRef area;
        // Exit codes 1, 2 and 3 tell which step failed; _exit keeps the child out of the parent's
        // gtest teardown.
        if (!OpenArea(&area, "J" + Path())) ::_exit(1);
        area->SetMailType(kMailLocal);
        area->BeginMessage();
        area->SetFrom("Writer");
        area->SetTo(to(writer));
        area->SetSubject(subject(writer, i));
        area->AppendText(text(writer, i));
        if (area->WriteMessage() != kOk) ::_exit(2);
        if (!CloseArea(&area)) ::_exit(3);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  const std::string jhr = File(".JHR");
  const std::string jdt = File(".JDT");
  const std::string jdx = File(".JDX");
  constexpr std::uint32_t kTotal = kWriters * kEach;
  // 100 writes give 100 for both counters, and created is untouched.
  EXPECT_EQ(jhr.substr(0, 1024), InfoBlock(kPinnedSeconds, kTotal, kTotal, 1));
  ASSERT_EQ(jdx.size(), kTotal * 8);
  std::set<std::string> seen;
  std::size_t headerBytes = 1024;
  std::size_t textBytes = 0;
  // Record k must point at a complete header numbered k + 1, whose To hash matches the index and
  // whose text is exactly what its writer sent.
  for (std::uint32_t k = 0; k < kTotal; ++k) {
    SCOPED_TRACE(k);
    const std::size_t header = At32(jdx, k * 8 + 4);
    ASSERT_LE(header + 76, jhr.size());
    EXPECT_EQ(jhr.substr(header, 4), std::string("JAM\0", 4));
    EXPECT_EQ(At32(jhr, header + 48), k + 1);
    const auto subs = SubfieldsAt(jhr, header);
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(At32(jdx, k * 8), RefCrc(subs[0].second));
    const std::string& subj = subs[2].second;
    // Each subject appears once: no message was lost or written twice.
    EXPECT_TRUE(seen.insert(subj).second) << subj;
    // Subjects read "w<writer> m<i>", so the digit after w is the writer and the number after m is
    // the message.
    const int writer = subj[1] - '0';
    const int i = std::stoi(subj.substr(subj.find('m') + 1));
    EXPECT_EQ(subs[0].second, to(writer));
    EXPECT_EQ(jdt.substr(At32(jhr, header + 60), At32(jhr, header + 64)), text(writer, i));
    headerBytes += 76 + At32(jhr, header + 8);
    textBytes += At32(jhr, header + 64);
  }
  EXPECT_EQ(seen.size(), kTotal);
  // The totals equal the sums of the parts, so headers and texts lie end to end with no gap or
  // overlap.
  EXPECT_EQ(jhr.size(), headerBytes);
  EXPECT_EQ(jdt.size(), textBytes);
  EXPECT_EQ(StrayFiles(), 0);
}

}  // namespace
}  // namespace zok
