// The Hudson files held against their record layouts written out by hand: every field
// the program writes or reads, at its byte offset in its file, with no constant of the
// code in sight. One table serves both ways: a message posted into a base of one
// message must leave exactly these bytes, and a base made of these bytes must read
// back as these values.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "msgbase/hudson/hudson_message_base.h"
#include "msgbase/hudson/hudson_test_support.h"
#include "scratch_dir.h"

namespace zok::hudson_testing {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;
using namespace std::string_literals;

using Base = HudsonMessageBase;

struct FieldRow {
  const char* file;
  const char* field;
  std::size_t offset;  // in the file
  std::string bytes;   // as stored
  std::string value;   // as the program reads them back
  // Null for a field the program writes but never reads back.
  std::function<std::string(Base&)> read = nullptr;
};

std::string Num(long long value) { return std::to_string(value); }

NetAddress Dest(Base& b) {
  NetAddress a;
  b.GetDest(&a);
  return a;
}

NetAddress Orig(Base& b) {
  NetAddress a;
  b.GetOrig(&a);
  return a;
}

std::string MsgFlags(Base& b) {
  std::string flags;
  if (b.IsDeleted()) flags += "deleted ";
  if (b.IsPrivate()) flags += "private ";
  if (b.IsReceived()) flags += "received ";
  if (b.IsLocal()) flags += "local ";
  return flags;
}

std::string NetFlags(Base& b) {
  std::string flags;
  if (b.IsKillSent()) flags += "kill-sent ";
  if (b.IsSent()) flags += "sent ";
  if (b.IsFileAttach()) flags += "file-attach ";
  if (b.IsCrash()) flags += "crash ";
  if (b.IsReceiptRequest()) flags += "receipt ";
  if (b.IsAuditRequest()) flags += "audit ";
  if (b.IsReturnReceipt()) flags += "return-receipt ";
  if (b.IsFileRequest()) flags += "file-request ";
  return flags;
}

std::string Line(Base& b, int nth) {
  b.BeginTextRead();
  std::string line;
  for (int i = 0; i < nth; ++i) line = b.ReadLine(255);
  return line;
}

// SeekFirst(42) must stop at record 1; nothing lies at 43 or above.
std::string Seek(Base& b) {
  b.SeekFirst(42);
  std::string found = b.SeekFound() ? Num(b.GetMessagePos()) : "none";
  b.SeekFirst(43);
  return found + (b.SeekFound() ? " then " + Num(b.GetMessagePos()) : " then none");
}

// The base before the post: message 41 on board 13, header record 0, five text records.
std::map<std::string, std::string> BaseBefore() {
  std::string info(406, '\0');
  info.replace(0, 2, "\x01\x00"s);   // lowest number 1
  info.replace(2, 2, "\x29\x00"s);   // highest 41
  info.replace(4, 2, "\x01\x00"s);   // active 1
  info.replace(30, 2, "\x01\x00"s);  // board 13 active 1
  std::string header(187, '\0');
  header.replace(0, 2, "\x29\x00"s);   // number 41
  header.replace(10, 2, "\x05\x00"s);  // five text records from record 0
  header[26] = '\x0D';                 // board 13
  return {{"MSGINFO.BBS", info},
          {"MSGHDR.BBS", header},
          {"MSGIDX.BBS", "\x29\x00\x0D"s},
          {"MSGTOIDX.BBS", "\x07Someone" + std::string(28, '\0')},
          {"MSGTXT.BBS", std::string(5 * 256, '\0')}};
}

// Message 42 to board 13, posted as echomail for export, with a value of its own in
// every field, so that two fields swapped in the code show.
const std::vector<FieldRow>& Rows() {
  static const std::vector<FieldRow> rows = {
      {"MSGINFO.BBS", "lowest number", 0, "\x01\x00"s, "1",
       [](Base& b) { return Num(b.GetLowMsgNumber()); }},
      {"MSGINFO.BBS", "highest number", 2, "\x2A\x00"s, "42",
       [](Base& b) { return Num(b.GetHighMsgNumber()); }},
      {"MSGINFO.BBS", "active messages", 4, "\x02\x00"s, "2",
       [](Base& b) { return Num(b.GetTotalActive()); }},
      // Read only to be raised: the post turns the 1 before into 2.
      {"MSGINFO.BBS", "board 13 active", 30, "\x02\x00"s, ""},

      // Header record 1 starts at byte 187.
      {"MSGHDR.BBS", "number", 187 + 0, "\x2A\x00"s, "42",
       [](Base& b) { return Num(b.GetMsgNumber()); }},
      {"MSGHDR.BBS", "reply to", 187 + 2, "\x34\x12", "4660",
       [](Base& b) { return Num(b.GetReplyTo()); }},
      {"MSGHDR.BBS", "next reply", 187 + 4, "\x67\x05", "1383",
       [](Base& b) { return Num(b.GetNextReply()); }},
      {"MSGHDR.BBS", "times read", 187 + 6, "\x00\x00"s, ""},
      // The text rows below read through these two.
      {"MSGHDR.BBS", "first text record", 187 + 8, "\x05\x00"s, ""},
      {"MSGHDR.BBS", "text records", 187 + 10, "\x02\x00"s, ""},
      {"MSGHDR.BBS", "destination net", 187 + 12, "\x01\x03", "769",
       [](Base& b) { return Num(Dest(b).net); }},
      {"MSGHDR.BBS", "destination node", 187 + 14, "\x02\x04", "1026",
       [](Base& b) { return Num(Dest(b).node); }},
      {"MSGHDR.BBS", "origin net", 187 + 16, "\x03\x05", "1283",
       [](Base& b) { return Num(Orig(b).net); }},
      {"MSGHDR.BBS", "origin node", 187 + 18, "\x04\x06", "1540",
       [](Base& b) { return Num(Orig(b).node); }},
      {"MSGHDR.BBS", "destination zone", 187 + 20, "\x07", "7",
       [](Base& b) { return Num(Dest(b).zone); }},
      {"MSGHDR.BBS", "origin zone", 187 + 21, "\x08", "8",
       [](Base& b) { return Num(Orig(b).zone); }},
      {"MSGHDR.BBS", "cost", 187 + 22, "\x0B\x0A", "2571",
       [](Base& b) { return Num(b.GetCost()); }},
      // Bits 3 private, 5 echomail to export, 6 local.
      {"MSGHDR.BBS", "message attributes", 187 + 24, "\x68", "private local ", MsgFlags},
      // Bits 0 kill when sent, 3 crash, 5 audit requested.
      {"MSGHDR.BBS", "network attributes", 187 + 25, "\x29", "kill-sent crash audit ", NetFlags},
      {"MSGHDR.BBS", "board", 187 + 26, "\x0D", "13", [](Base& b) { return Num(b.GetBoard()); }},
      {"MSGHDR.BBS", "time", 187 + 27,
       "\x05"
       "09:05",
       "09:05", [](Base& b) { return b.GetTime(); }},
      {"MSGHDR.BBS", "date", 187 + 33,
       "\x08"
       "03-07-94",
       "03-07-94", [](Base& b) { return b.GetDate(); }},
      {"MSGHDR.BBS", "recipient", 187 + 42, "\x0AJane Smith", "Jane Smith",
       [](Base& b) { return b.GetTo(); }},
      {"MSGHDR.BBS", "sender", 187 + 78, "\x09The Sysop", "The Sysop",
       [](Base& b) { return b.GetFrom(); }},
      {"MSGHDR.BBS", "subject", 187 + 114, "\x0CLevel raised", "Level raised",
       [](Base& b) { return b.GetSubject(); }},

      // Index entry 1 starts at byte 3.
      {"MSGIDX.BBS", "number", 3 + 0, "\x2A\x00"s, "1 then none", Seek},
      {"MSGIDX.BBS", "board", 3 + 2, "\x0D", "1 then none", Seek},

      // Recipient entry 1 starts at byte 36.
      {"MSGTOIDX.BBS", "recipient", 36, "\x0AJane Smith", "1",
       [](Base& b) {
         b.FindFirstTo("JANE SMITH", "");
         return b.FindToFound() ? Num(b.GetMessagePos()) : "none";
       }},

      // Text records 5 and 6, at 5 * 256 and 6 * 256: a count byte, then the characters.
      {"MSGTXT.BBS", "full text record", 1280, "\xFF" + std::string(254, 'a') + "\r",
       std::string(254, 'a'), [](Base& b) { return Line(b, 1); }},
      {"MSGTXT.BBS", "last text record", 1536,
       "\x04"
       "Bye\r",
       "Bye", [](Base& b) { return Line(b, 2); }},

      // The header record index of the message to export.
      {"ECHOMAIL.BBS", "header record", 0, "\x01\x00"s, ""},
  };
  return rows;
}

// The files after the post: the base before, grown to the new sizes, with the rows.
std::map<std::string, std::string> BaseAfter() {
  std::map<std::string, std::string> files = BaseBefore();
  files["MSGHDR.BBS"].resize(2 * 187, '\0');
  files["MSGIDX.BBS"].resize(2 * 3, '\0');
  files["MSGTOIDX.BBS"].resize(2 * 36, '\0');
  files["MSGTXT.BBS"].resize(7 * 256, '\0');
  files["ECHOMAIL.BBS"].resize(2, '\0');
  for (const FieldRow& row : Rows())
    files[row.file].replace(row.offset, row.bytes.size(), row.bytes);
  return files;
}

void WriteFiles(const ScratchDir& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) WriteBytes(dir / name, bytes);
}

TEST(HudsonLayoutTest, PostWritesEveryFieldAtItsOffset) {
  ScratchDir dir;
  WriteFiles(dir, BaseBefore());
  std::unique_ptr<Base> base = OpenBase(dir, 13);
  base->SetMailType(kMailEcho);
  base->BeginMessage();
  base->SetFrom("The Sysop");
  base->SetTo("Jane Smith");
  base->SetSubject("Level raised");
  base->SetDate("03-07-94");
  base->SetTime("09:05:08");
  base->SetDest({7, 769, 1026, 0});
  base->SetOrig({8, 1283, 1540, 0});
  base->SetCost(2571);
  base->SetReplyTo(4660);
  base->SetNextReply(1383);
  base->SetOutbound(true);
  base->SetLocal(true);
  base->SetPrivate(true);
  base->SetKillSent(true);
  base->SetCrash(true);
  base->SetAuditRequest(true);
  base->AppendLine(std::string(254, 'a'));
  base->AppendLine("Bye");
  ASSERT_EQ(base->WriteMessage(), kOk);
  ASSERT_EQ(base->Close(), kOk);

  for (const FieldRow& row : Rows()) {
    const std::string stored = ReadBytes(dir / row.file);
    EXPECT_EQ(stored.substr(std::min(row.offset, stored.size()), row.bytes.size()), row.bytes)
        << row.file << " " << row.field << " at " << row.offset;
  }
  // And not a byte anywhere else.
  for (const auto& [name, bytes] : BaseAfter()) {
    const std::string stored = ReadBytes(dir / name);
    EXPECT_EQ(stored.size(), bytes.size()) << name;
    for (std::size_t at = 0; at < std::min(stored.size(), bytes.size()); ++at) {
      ASSERT_EQ(stored[at], bytes[at]) << name << " at " << at;
    }
  }
}

TEST(HudsonLayoutTest, ReadsEveryFieldFromItsOffset) {
  ScratchDir dir;
  WriteFiles(dir, BaseAfter());
  std::unique_ptr<Base> base = OpenBase(dir, 13);
  for (const FieldRow& row : Rows()) {
    if (!row.read) continue;
    base->SetMessagePos(1);
    base->ReadHeader();
    EXPECT_EQ(row.read(*base), row.value) << row.file << " " << row.field << " at " << row.offset;
  }
  EXPECT_EQ(base->Close(), kOk);
}

}  // namespace
}  // namespace zok::hudson_testing
