// The JAM files held against their record layouts written out by hand: the info block,
// the fixed message header and its subfields, the index record and the text, every
// field at its byte offset, with no constant of the code in sight. One table serves
// both ways: a message posted into a base of one message must leave exactly these
// bytes, and a base made of these bytes must read back as these values.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "msgbase/jam/jam_message_base.h"
#include "msgbase/jam/jam_test_support.h"
#include "scratch_dir.h"
#include "support/net_address.h"

namespace zok::jam_testing {
namespace {

using testing::WriteBytes;
using namespace std::string_literals;

using Base = JamMessageBase;

struct FieldRow {
  const char* file;  // extension
  const char* field;
  std::size_t offset;  // in the file
  std::string bytes;   // as stored
  std::string value;   // as the program reads them back
  // Null for a field the program writes but never reads back.
  std::function<std::string(Base&)> read = nullptr;
};

std::string Num(long long value) { return std::to_string(value); }

std::string Flags(Base& b) {
  std::string flags;
  if (b.IsLocal()) flags += "local ";
  if (b.IsPrivate()) flags += "private ";
  if (b.IsReceived()) flags += "received ";
  if (b.IsSent()) flags += "sent ";
  if (b.IsKillSent()) flags += "kill-sent ";
  if (b.IsCrash()) flags += "crash ";
  if (b.IsFileRequest()) flags += "file-request ";
  if (b.IsFileAttach()) flags += "file-attach ";
  if (b.IsReceiptRequest()) flags += "receipt ";
  if (b.IsAuditRequest()) flags += "audit ";
  if (b.IsDeleted()) flags += "deleted ";
  return flags;
}

// The lines of the text, up to where the header says it ends.
std::string Lines(Base& b) {
  b.BeginTextRead();
  std::string lines;
  while (!b.EndOfText()) lines += b.ReadLine(79) + "|";
  return lines;
}

std::string FoundTo(Base& b) {
  b.FindFirstTo("Jane Smith", "");
  return b.FindToFound() ? Num(b.GetMsgNumber()) : "none";
}

// The base before the post: base number 100, one message of 12 text bytes.
std::map<std::string, std::string> BaseBefore() {
  std::string jhr = "JAM\0"s;
  jhr += "\x44\x33\x22\x11"s;        // created
  jhr += "\x07\x00\x00\x00"s;        // modification counter
  jhr += "\x03\x00\x00\x00"s;        // active messages
  jhr += "\xFF\xFF\xFF\xFF"s;        // no password
  jhr += "\x64\x00\x00\x00"s;        // base number 100
  jhr += std::string(1000, '\x5A');  // reserved, as another program left it
  // Message 100 at 1024: no subfields, text 0 to 12.
  std::string header(76, '\0');
  header.replace(0, 4, "JAM\0"s);
  header.replace(4, 2, "\x01\x00"s);
  header.replace(16, 8, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s);
  header.replace(48, 4, "\x64\x00\x00\x00"s);
  header.replace(52, 4, "\x00\x00\x80\x00"s);
  header.replace(64, 4, "\x0C\x00\x00\x00"s);
  header.replace(68, 4, "\xFF\xFF\xFF\xFF"s);
  jhr += header;
  return {{".JHR", jhr}, {".JDX", "\x00\x00\x00\x00\x00\x04\x00\x00"s}, {".JDT", "Old message\r"}};
}

// Message 101, a value of its own in every field, so that two fields swapped in the
// code show. Its header lies at 1100, its subfields from 1176, its text at 12.
const std::vector<FieldRow>& Rows() {
  static const std::vector<FieldRow> rows = {
      {".JHR", "info signature", 0, "JAM\0"s, ""},
      {".JHR", "info date created", 4, "\x44\x33\x22\x11"s, ""},
      // Read under the lock, raised, written back: 7 before.
      {".JHR", "info modification counter", 8, "\x08\x00\x00\x00"s, ""},
      {".JHR", "info active messages", 12, "\x04\x00\x00\x00"s, "4",
       [](Base& b) { return Num(b.CountMessages()); }},
      {".JHR", "info password CRC", 16, "\xFF\xFF\xFF\xFF"s, ""},
      {".JHR", "info base number", 20, "\x64\x00\x00\x00"s, "101",
       [](Base& b) { return Num(b.GetHighMsgNumber()); }},
      {".JHR", "info reserved", 24, std::string(1000, '\x5A'), ""},

      {".JHR", "signature", 1100 + 0, "JAM\0"s, ""},
      {".JHR", "revision", 1100 + 4, "\x01\x00"s, ""},
      {".JHR", "reserved", 1100 + 6, "\x00\x00"s, ""},
      // The subfield rows below read through it: 142 bytes of them.
      {".JHR", "subfield length", 1100 + 8, "\x8E\x00\x00\x00"s, ""},
      {".JHR", "times read", 1100 + 12, "\x00\x00\x00\x00"s, ""},
      {".JHR", "MSGID CRC", 1100 + 16, "\x73\xC8\xD9\x04"s, ""},
      {".JHR", "REPLY CRC", 1100 + 20, "\x93\xAD\xDF\x9E"s, ""},
      {".JHR", "reply to", 1100 + 24, "\x34\x12\x00\x00"s, "4660",
       [](Base& b) { return Num(b.GetReplyTo()); }},
      {".JHR", "first reply", 1100 + 28, "\x67\x05\x00\x00"s, "1383",
       [](Base& b) { return Num(b.GetNextReply()); }},
      {".JHR", "next reply", 1100 + 32, "\x00\x00\x00\x00"s, ""},
      // 758624700: 15 January 1994 09:05:00; the hour reads back with a leading blank.
      {".JHR", "date written", 1100 + 36, "\xBC\xB1\x37\x2D"s, "01-15-94  9:05",
       [](Base& b) { return b.GetDate() + " " + b.GetTime(); }},
      {".JHR", "date received", 1100 + 40, "\x00\x00\x00\x00"s, ""},
      // 763031108: the test clock, 7 March 1994 09:05:08.
      {".JHR", "date processed", 1100 + 44, "\x44\xEE\x7A\x2D"s, ""},
      {".JHR", "message number", 1100 + 48, "\x65\x00\x00\x00"s, "101",
       [](Base& b) { return Num(b.GetMsgNumber()); }},
      // 0x00800000 local area, 0x100 crash, 0x20 kill when sent, 0x04 private.
      {".JHR", "attributes", 1100 + 52, "\x24\x01\x80\x00"s, "private kill-sent crash ", Flags},
      {".JHR", "second attributes", 1100 + 56, "\x00\x00\x00\x00"s, ""},
      {".JHR", "text offset", 1100 + 60, "\x0C\x00\x00\x00"s, "Hello|Bye|", Lines},
      {".JHR", "text length", 1100 + 64, "\x0A\x00\x00\x00"s, "Hello|Bye|", Lines},
      {".JHR", "password CRC", 1100 + 68, "\xFF\xFF\xFF\xFF"s, ""},
      {".JHR", "cost", 1100 + 72, "\x0B\x0A\x00\x00"s, "2571",
       [](Base& b) { return Num(b.GetCost()); }},

      // Subfields: identifier, 0, data length, data.
      {".JHR", "subfield MSGID", 1176, "\x04\x00\x00\x00\x11\x00\x00\x00"s + "2:250/10 12345678",
       ""},
      {".JHR", "subfield REPLY", 1201, "\x05\x00\x00\x00\x11\x00\x00\x00"s + "2:250/10 87654321",
       ""},
      {".JHR", "subfield recipient", 1226, "\x03\x00\x00\x00\x0A\x00\x00\x00"s + "Jane Smith",
       "Jane Smith", [](Base& b) { return b.GetTo(); }},
      {".JHR", "subfield sender", 1244, "\x02\x00\x00\x00\x09\x00\x00\x00"s + "The Sysop",
       "The Sysop", [](Base& b) { return b.GetFrom(); }},
      {".JHR", "subfield subject", 1261, "\x06\x00\x00\x00\x0C\x00\x00\x00"s + "Level raised",
       "Level raised", [](Base& b) { return b.GetSubject(); }},
      {".JHR", "subfield destination", 1281, "\x01\x00\x00\x00\x0A\x00\x00\x00"s + "7:769/1026",
       "7:769/1026",
       [](Base& b) {
         NetAddress a;
         b.GetDest(&a);
         return AddressToText(a);
       }},
      {".JHR", "subfield origin", 1299, "\x00\x00\x00\x00\x0B\x00\x00\x00"s + "8:1283/1540",
       "8:1283/1540",
       [](Base& b) {
         NetAddress a;
         b.GetOrig(&a);
         return AddressToText(a);
       }},

      // Index record 1 at 8: the recipient's CRC and the header's offset (1100).
      {".JDX", "recipient CRC", 8 + 0, "\xDC\x52\xE9\xB2"s, "101", FoundTo},
      {".JDX", "header offset", 8 + 4, "\x4C\x04\x00\x00"s, "101",
       [](Base& b) { return Num(b.GetMsgNumber()); }},

      {".JDT", "text", 12, "Hello\rBye\r", "Hello|Bye|", Lines},
  };
  return rows;
}

// The files after the post: the base before, with the rows.
std::map<std::string, std::string> BaseAfter() {
  std::map<std::string, std::string> files = BaseBefore();
  files[".JHR"].resize(1318, '\0');
  files[".JDX"].resize(16, '\0');
  files[".JDT"].resize(22, '\0');
  for (const FieldRow& row : Rows())
    files[row.file].replace(row.offset, row.bytes.size(), row.bytes);
  return files;
}

class JamLayoutTest : public JamMessageBaseTest {
 protected:
  void WriteBase(const std::map<std::string, std::string>& files) {
    for (const auto& [extension, bytes] : files) WriteBytes(Path() + extension, bytes);
  }
};

TEST_F(JamLayoutTest, PostWritesEveryFieldAtItsOffset) {
  WriteBase(BaseBefore());
  std::unique_ptr<Base> base = OpenBase("MAIN", false);
  base->SetMailType(kMailLocal);
  base->BeginMessage();
  base->AppendControlLine("\x01MSGID: 2:250/10 12345678");
  base->AppendControlLine("\x01REPLY: 2:250/10 87654321");
  base->SetFrom("The Sysop");
  base->SetTo("Jane Smith");
  base->SetSubject("Level raised");
  base->SetDate("01-15-94");
  base->SetTime("09:05:30");
  base->SetDest({7, 769, 1026, 0});
  base->SetOrig({8, 1283, 1540, 0});
  base->SetCost(2571);
  base->SetReplyTo(4660);
  base->SetNextReply(1383);
  base->SetPrivate(true);
  base->SetKillSent(true);
  base->SetCrash(true);
  base->AppendLine("Hello");
  base->AppendLine("Bye");
  ASSERT_EQ(base->WriteMessage(), kOk);
  ASSERT_EQ(base->Close(), kOk);

  for (const FieldRow& row : Rows()) {
    const std::string stored = File(row.file);
    EXPECT_EQ(stored.substr(std::min(row.offset, stored.size()), row.bytes.size()), row.bytes)
        << row.file << " " << row.field << " at " << row.offset;
  }
  // And not a byte anywhere else.
  for (const auto& [extension, bytes] : BaseAfter()) {
    const std::string stored = File(extension);
    EXPECT_EQ(stored.size(), bytes.size()) << extension;
    for (std::size_t at = 0; at < std::min(stored.size(), bytes.size()); ++at) {
      ASSERT_EQ(stored[at], bytes[at]) << extension << " at " << at;
    }
  }
}

TEST_F(JamLayoutTest, ReadsEveryFieldFromItsOffset) {
  std::map<std::string, std::string> files = BaseAfter();
  // Another message's text follows: the length must end the text before it.
  files[".JDT"] += "Next\r";
  WriteBase(files);
  std::unique_ptr<Base> base = OpenBase("MAIN", false);
  for (const FieldRow& row : Rows()) {
    if (!row.read) continue;
    base->SetMessagePos(101);
    base->ReadHeader();
    EXPECT_EQ(row.read(*base), row.value) << row.file << " " << row.field << " at " << row.offset;
  }
  EXPECT_EQ(base->Close(), kOk);
}

}  // namespace
}  // namespace zok::jam_testing
