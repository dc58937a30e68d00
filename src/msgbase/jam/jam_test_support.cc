/*
 * Test helpers for JAM bases. They build little-endian byte images of an info block, a fixed
 * header, subfields and index records, and read values back out of such images. ForeignPost and
 * ForeignDelete act as another writer: each reads whole files, edits them in memory and writes
 * them back. The fixture makes a scratch directory the current one for each test and opens bases
 * and posts messages inside it.
 */
#include "msgbase/jam/jam_test_support.h"

namespace zok::jam_testing {

using testing::ReadBytes;
using testing::WriteBytes;

namespace fs = std::filesystem;

// Low byte first, so U16(0x1234) gives the bytes 0x34 then 0x12; U32 puts its low half before its
// high half in the same way.
std::string U16(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string U32(std::uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }

std::uint32_t At32(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  // Counts i down from 3 to 0, shifting each byte in, so the byte at `offset` ends up lowest.
  // Because `at` is used, an offset past the image throws std::out_of_range.
  for (std::size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + i));
  return v;
}

std::uint16_t At16(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(offset)) |
                                    (static_cast<unsigned char>(bytes.at(offset + 1)) << 8));
}

// The JAM name hash, bit by bit: reflected CRC-32 (0xEDB88320) of the text with A-Z
// lowered, started at all ones, not inverted at the end.
std::uint32_t RefCrc(std::string_view text) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (char ch : text) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0u);
  }
  return crc;
}

std::string InfoBlock(std::uint32_t created, std::uint32_t modCounter, std::uint32_t active,
                      std::uint32_t baseNumber) {
  // Laid out as signature (0..3), created (4), mod counter (8), active count (12), kNone (16) and
  // base number (20); ForeignPost and ForeignDelete read and change these offsets.
  return std::string("JAM\0", 4) + U32(created) + U32(modCounter) + U32(active) + U32(kNone) +
         U32(baseNumber) + std::string(1000, '\0');
}

std::string FixedHeader(const Fixed& h) {
  // The fields add up to 76 bytes: subfield length at 8, number at 48, attribute at 52, text
  // offset at 60, text length at 64. SubfieldsAt and ForeignDelete rely on these offsets.
  return std::string("JAM\0", 4) + U16(1) + U16(0) + U32(h.subLen) + U32(0) + U32(h.msgIdCrc) +
         U32(h.replyCrc) + U32(h.replyTo) + U32(h.reply1st) + U32(0) + U32(h.written) + U32(0) +
         U32(h.processed) + U32(h.number) + U32(h.attr) + U32(0) + U32(h.textOffset) +
         U32(h.textLen) + U32(kNone) + U32(h.cost);
}

std::string Sub(std::uint16_t id, const std::string& data) {
  return U16(id) + U16(0) + U32(static_cast<std::uint32_t>(data.size())) + data;
}

std::string IndexRecord(std::uint32_t crc, std::uint32_t headerOffset) {
  return U32(crc) + U32(headerOffset);
}

// The subfields of the header at `offset` of a ".JHR" image, as (id, data).
std::vector<std::pair<std::uint16_t, std::string>> SubfieldsAt(const std::string& jhr,
                                                               std::size_t offset) {
  std::vector<std::pair<std::uint16_t, std::string>> subs;
  std::size_t pos = offset + 76;
  const std::size_t end = pos + At32(jhr, offset + 8);
  // Stops once a whole 8-byte subfield head no longer fits. `substr` clips a length that runs past
  // the image.
  while (pos + 8 <= end) {
    const std::uint32_t length = At32(jhr, pos + 4);
    subs.emplace_back(At16(jhr, pos), jhr.substr(pos + 8, length));
    pos += 8 + length;
  }
  return subs;
}

// A text of `n` characters in lines of up to 50, the last character a CR.
std::string TextOf(std::size_t n, char first) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    // For n = 3 and first 'a' this gives "ab\r"; for n = 100, places 49 and 99 are CRs.
    text +=
        (i % 50 == 49 || i + 1 == n) ? '\r' : static_cast<char>(first + static_cast<int>(i % 26));
  }
  return text;
}

std::uint32_t ForeignPost(const std::string& base, const std::string& to,
                          const std::string& subject, const std::string& text) {
  std::string jhr = ReadBytes(base + ".JHR");
  std::string jdt = ReadBytes(base + ".JDT");
  std::string jdx = ReadBytes(base + ".JDX");
  // The next number is the base number plus the count of 8-byte index records.
  const std::uint32_t number = At32(jhr, 20) + static_cast<std::uint32_t>(jdx.size() / 8);
  const std::string subfields = Sub(3, to) + Sub(2, "Other Writer") + Sub(6, subject);
  Fixed fixed;
  fixed.subLen = static_cast<std::uint32_t>(subfields.size());
  fixed.number = number;
  fixed.attr = 0x00800000;
  fixed.textOffset = static_cast<std::uint32_t>(jdt.size());
  fixed.textLen = static_cast<std::uint32_t>(text.size());
  // The offset and text position are taken before the headers and text are appended, so they point
  // at the new message.
  jdx += IndexRecord(RefCrc(to), static_cast<std::uint32_t>(jhr.size()));
  jhr += FixedHeader(fixed) + subfields;
  jdt += text;
  // Raises the mod counter and the active count by one each.
  jhr.replace(8, 8, U32(At32(jhr, 8) + 1) + U32(At32(jhr, 12) + 1));
  WriteBytes(base + ".JHR", jhr);
  WriteBytes(base + ".JDT", jdt);
  WriteBytes(base + ".JDX", jdx);
  return number;
}

void ForeignDelete(const std::string& base, std::uint32_t number) {
  std::string jhr = ReadBytes(base + ".JHR");
  std::string jdx = ReadBytes(base + ".JDX");
  // `number` must lie within the index, or `at` throws.
  const std::size_t record = (number - At32(jhr, 20)) * 8;
  const std::uint32_t offset = At32(jdx, record + 4);
  // The header's offset comes from the second word of its index record.
  jhr.replace(offset + 52, 4, U32(At32(jhr, offset + 52) | 0x80000000u));
  jdx.replace(record, 8, IndexRecord(kNone, kNone));
  // Raises the mod counter and lowers the active count.
  jhr.replace(8, 8, U32(At32(jhr, 8) + 1) + U32(At32(jhr, 12) - 1));
  WriteBytes(base + ".JHR", jhr);
  WriteBytes(base + ".JDX", jdx);
}

void JamMessageBaseTest::SetUp() {
  ASSERT_FALSE(scratch_.path().empty());
  dir_ = scratch_.path();
  // The overflow file of a long text goes to the current directory.
  previousDir_ = fs::current_path();
  // Switched here and restored in TearDown, so each test's overflow files stay inside its own
  // scratch directory.
  fs::current_path(dir_);
}

void JamMessageBaseTest::TearDown() { fs::current_path(previousDir_); }

std::string JamMessageBaseTest::Path(const std::string& name) const { return dir_ + "/" + name; }

std::unique_ptr<JamMessageBase> JamMessageBaseTest::OpenBase(const std::string& name,
                                                             bool create) {
  auto base = JamMessageBase::New();
  base->SetPath(Path(name));
  if (create) {
    EXPECT_EQ(base->Create(0, 0), kOk);
  }
  EXPECT_EQ(base->Open(), kOk);
  return base;
}

std::string JamMessageBaseTest::File(const std::string& extension, const std::string& name) const {
  return ReadBytes(Path(name) + extension);
}

std::map<std::string, std::string> JamMessageBaseTest::Snapshot() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    files[entry.path().filename().string()] = ReadBytes(entry.path().string());
  }
  return files;
}

int JamMessageBaseTest::StrayFiles() const {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string ext = entry.path().extension().string();
    // Anything but the four base files counts, for example an overflow file left behind.
    if (ext != ".JHR" && ext != ".JDT" && ext != ".JDX" && ext != ".JLR") ++count;
  }
  return count;
}

ErrorCode JamMessageBaseTest::Post(JamMessageBase& base, const std::string& to,
                                   const std::string& text, const std::string& subject) {
  // Opens a message, fills it and writes it in one go; the result of WriteMessage is the result of
  // the post.
  base.SetMailType(kMailLocal);
  base.BeginMessage();
  base.SetFrom("Sysop");
  base.SetTo(to);
  base.SetSubject(subject);
  base.AppendText(text);
  return base.WriteMessage();
}

}  // namespace zok::jam_testing
