// The record layouts of the Hudson message base files, as byte offsets.
//
// Every file is little-endian and is read and written through these offsets and the
// helpers below, never by copying a struct. A text field is a length byte followed by
// room for its characters; the bytes after the length carry no meaning and are left as
// they were when a shorter text is stored.

#ifndef ZOK_MSGBASE_HUDSON_HUDSON_FORMAT_H_
#define ZOK_MSGBASE_HUDSON_HUDSON_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/little_endian.h"

namespace zok::hudson {

// --- Files: one directory holds them all -------------------------------------------------
//
// Files we create get these names; existing ones are found in any spelling.
inline constexpr char kInfoFileName[] = "MSGINFO.BBS";
inline constexpr char kHeaderFileName[] = "MSGHDR.BBS";
inline constexpr char kIndexFileName[] = "MSGIDX.BBS";
inline constexpr char kToIndexFileName[] = "MSGTOIDX.BBS";
inline constexpr char kTextFileName[] = "MSGTXT.BBS";
inline constexpr char kLastReadFileName[] = "LASTREAD.BBS";
inline constexpr char kEchoMailFileName[] = "ECHOMAIL.BBS";
inline constexpr char kNetMailFileName[] = "NETMAIL.BBS";

inline constexpr int kBoardCount = 200;
/// Where the word of board `board` (1 to 200) lies in a record of one word per board.
constexpr std::size_t BoardWord(int board) { return 2 * static_cast<std::size_t>(board - 1); }

// MSGINFO.BBS: one record.
inline constexpr std::size_t kInfoSize = 406;
inline constexpr std::size_t kInfoLowMsg = 0;
inline constexpr std::size_t kInfoHighMsg = 2;
inline constexpr std::size_t kInfoActive = 4;
inline constexpr std::size_t kInfoBoardActive = 6;  // 200 words, board 1 first
static_assert(kInfoBoardActive + 2 * kBoardCount == kInfoSize);

// The writers' lock: bytes 406 and 407 of MSGINFO.BBS, just past its record. Today's
// editors and tossers lock 407, an older family of writers 406; taking both keeps us
// serialised with either.
inline constexpr std::int64_t kLockOffset = 406;
inline constexpr std::int64_t kLockLength = 2;
static_assert(kLockOffset == kInfoSize);

// MSGHDR.BBS: one record per message.
inline constexpr std::size_t kHeaderSize = 187;
inline constexpr std::size_t kHdrMsgNum = 0;
inline constexpr std::size_t kHdrReplyTo = 2;
inline constexpr std::size_t kHdrNextReply = 4;
inline constexpr std::size_t kHdrTimesRead = 6;
inline constexpr std::size_t kHdrStartRec = 8;
inline constexpr std::size_t kHdrNumRecs = 10;
inline constexpr std::size_t kHdrDestNet = 12;
inline constexpr std::size_t kHdrDestNode = 14;
inline constexpr std::size_t kHdrOrigNet = 16;
inline constexpr std::size_t kHdrOrigNode = 18;
inline constexpr std::size_t kHdrDestZone = 20;
inline constexpr std::size_t kHdrOrigZone = 21;
inline constexpr std::size_t kHdrCost = 22;
inline constexpr std::size_t kHdrMsgAttr = 24;
inline constexpr std::size_t kHdrNetAttr = 25;
inline constexpr std::size_t kHdrBoard = 26;
inline constexpr std::size_t kHdrTime = 27;
inline constexpr std::size_t kTimeChars = 5;
inline constexpr std::size_t kHdrDate = 33;
inline constexpr std::size_t kDateChars = 8;
inline constexpr std::size_t kHdrTo = 42;
inline constexpr std::size_t kNameChars = 35;
inline constexpr std::size_t kHdrFrom = 78;
inline constexpr std::size_t kHdrSubject = 114;
inline constexpr std::size_t kSubjectChars = 72;
static_assert(kHdrTime + 1 + kTimeChars == kHdrDate);
static_assert(kHdrDate + 1 + kDateChars == kHdrTo);
static_assert(kHdrTo + 1 + kNameChars == kHdrFrom);
static_assert(kHdrFrom + 1 + kNameChars == kHdrSubject);
static_assert(kHdrSubject + 1 + kSubjectChars == kHeaderSize);

// Message attribute bits (header offset 24).
inline constexpr std::uint8_t kMsgAttrDeleted = 0x01;
inline constexpr std::uint8_t kMsgAttrNetPending = 0x02;  // netmail not yet exported
inline constexpr std::uint8_t kMsgAttrNetmail = 0x04;
inline constexpr std::uint8_t kMsgAttrPrivate = 0x08;
inline constexpr std::uint8_t kMsgAttrReceived = 0x10;
inline constexpr std::uint8_t kMsgAttrEchoPending = 0x20;  // echomail not yet exported
inline constexpr std::uint8_t kMsgAttrLocal = 0x40;

// Network attribute bits (header offset 25).
inline constexpr std::uint8_t kNetAttrKillSent = 0x01;
inline constexpr std::uint8_t kNetAttrSent = 0x02;
inline constexpr std::uint8_t kNetAttrFileAttach = 0x04;
inline constexpr std::uint8_t kNetAttrCrash = 0x08;
inline constexpr std::uint8_t kNetAttrReceiptRequest = 0x10;
inline constexpr std::uint8_t kNetAttrAuditRequest = 0x20;
inline constexpr std::uint8_t kNetAttrReturnReceipt = 0x40;
inline constexpr std::uint8_t kNetAttrFileRequest = 0x80;

// MSGIDX.BBS: one entry per header record, same order.
inline constexpr std::size_t kIndexSize = 3;
inline constexpr std::size_t kIdxMsgNum = 0;
inline constexpr std::size_t kIdxBoard = 2;
inline constexpr std::uint16_t kDeletedMsgNum = 65535;
static_assert(kIdxBoard + 1 == kIndexSize);

// MSGTOIDX.BBS: one recipient text per header record, same order.
inline constexpr std::size_t kToIndexSize = 36;
static_assert(kToIndexSize == 1 + kNameChars);

// MSGTXT.BBS: blocks of a count byte and 255 characters.
inline constexpr std::size_t kTextBlockSize = 256;
inline constexpr std::size_t kTextBlockChars = 255;
static_assert(kTextBlockChars + 1 == kTextBlockSize);
// A text file of more records than this is full: the next message might not fit the
// 16-bit first-record field.
inline constexpr std::int64_t kMaxTextRecords = 65280;

// LASTREAD.BBS: one record per user of the user file, a word per board.
inline constexpr std::size_t kLastReadSize = 400;
static_assert(kLastReadSize == 2 * kBoardCount);

// ECHOMAIL.BBS and NETMAIL.BBS: header record indexes, a word each.
inline constexpr std::size_t kExportEntrySize = 2;

// --- Limits of the base object ------------------------------------------------------------

/// The directory keeps this many characters: Linux paths are longer than DOS ones.
inline constexpr std::size_t kMaxPath = 124;
/// Digits of the board in front of the directory in the area location.
inline constexpr std::size_t kBoardDigits = 3;
inline constexpr std::size_t kTextBufferBlocks = 64;
inline constexpr std::size_t kIndexWindow = 250;
inline constexpr std::size_t kToIndexWindow = 100;

/// The text of a field of `capacity` characters; a length byte beyond the room is
/// taken as the room.
inline std::string GetFieldText(const std::uint8_t* field, std::size_t capacity) {
  std::size_t length = field[0] < capacity ? field[0] : capacity;
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}

/// Stores `text`, cut to `capacity` characters: the length byte and the characters.
/// The bytes after them keep what they held.
inline void PutFieldText(std::uint8_t* field, std::string_view text, std::size_t capacity) {
  if (text.size() > capacity) text = text.substr(0, capacity);
  field[0] = static_cast<std::uint8_t>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) field[1 + i] = static_cast<std::uint8_t>(text[i]);
}

}  // namespace zok::hudson

#endif  // ZOK_MSGBASE_HUDSON_HUDSON_FORMAT_H_
