// What the Hudson base tests share: the base's records spelled out field by field, a
// base written by the test itself, the calls that drive a posting, and a platform that
// counts lock attempts and fails writes on request.

#ifndef ZOK_MSGBASE_HUDSON_HUDSON_TEST_SUPPORT_H_
#define ZOK_MSGBASE_HUDSON_HUDSON_TEST_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "msgbase/hudson/hudson_message_base.h"
#include "scratch_dir.h"
#include "support/platform.h"

namespace zok::hudson_testing {

// --- Files -------------------------------------------------------------------------

// Every file of the directory with its bytes: equal snapshots mean nothing changed.
std::map<std::string, std::string> Snapshot(const std::string& dir);

std::set<std::string> FileNames(const std::string& dir);

extern const std::set<std::string> kBaseFiles;

// --- Records, spelled out field by field in file order -----------------------------

std::string Word(unsigned value);

// A field of `size` bytes: the given bytes (length byte, characters and whatever the
// field still held after them), zero bytes after that.
std::string Field(std::size_t size, const std::string& bytes);

// MSGINFO.BBS: lowest, highest, active, then a count per board 1 to 200.
std::string Info(unsigned low, unsigned high, unsigned active,
                 const std::map<unsigned, unsigned>& boards = {});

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

std::string HeaderBytes(const Header& h);

std::string IndexEntry(unsigned number, unsigned board);

// One MSGTXT.BBS record: the count and the characters, the rest zero.
std::string TextBlock(const std::string& chars);

// The records of a text: 255 characters in every record but the last.
std::string TextBlocks(const std::string& text);

// The little-endian word at `at` of `bytes`.
unsigned WordAt(const std::string& bytes, std::size_t at);

// Letters that change with the position, so a block out of place shows.
std::string Pattern(std::size_t length);

// A base whose files the test writes itself.
struct StoredMessage {
  unsigned number;
  unsigned board;
  std::string to = "Someone";
  unsigned msgAttr = 0;
};

void WriteBase(const testing::ScratchDir& dir, const std::vector<StoredMessage>& messages,
               unsigned low, unsigned high, unsigned textRecords);

// --- Driving the base ----------------------------------------------------------------

std::string Location(int board, const testing::ScratchDir& dir);

std::unique_ptr<HudsonMessageBase> OpenBase(const testing::ScratchDir& dir, int board);

struct Post {
  std::string to = "John Doe";
  std::string subject = "Level raised";
  std::vector<std::string> lines = {};
  bool isPrivate = false;
  std::uint8_t mailType = kMailLocal;
  bool outbound = true;
};

// The calls of a posting, in the order the notification code makes them.
void Compose(MessageBase& base, const Post& post);

ErrorCode PostTo(const testing::ScratchDir& dir, int board, const Post& post);

// Byte `offset` of header record `record` as stored.
unsigned HeaderByte(const testing::ScratchDir& dir, std::size_t record, std::size_t offset);

}  // namespace zok::hudson_testing

#endif  // ZOK_MSGBASE_HUDSON_HUDSON_TEST_SUPPORT_H_
