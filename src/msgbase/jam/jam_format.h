// The records of a JAM message base, as byte offsets and sizes.
//
// A base is four files with one path and base name: ".JHR" (a 1024-byte info block,
// then one header per message: 76 fixed bytes followed by its subfields), ".JDT" (the
// texts, back to back), ".JDX" (one 8-byte index record per message number) and ".JLR"
// (16-byte last-read records). Every number is little-endian; the records are encoded
// and decoded byte by byte, never by copying structures, so the layout does not depend
// on the compiler.

#ifndef ZOK_MSGBASE_JAM_JAM_FORMAT_H_
#define ZOK_MSGBASE_JAM_JAM_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "support/little_endian.h"

namespace zok::jam {

// --- Files: the path and base name, then one of these --------------------------------------

inline constexpr char kHeaderExtension[] = ".JHR";
inline constexpr char kTextExtension[] = ".JDT";
inline constexpr char kIndexExtension[] = ".JDX";
inline constexpr char kLastReadExtension[] = ".JLR";

// The writers' lock: byte 0 of ".JHR", which every JAM writer takes.
inline constexpr std::int64_t kLockOffset = 0;
inline constexpr std::int64_t kLockLength = 1;

/// "JAM" and a zero byte open the info block and every message header.
inline constexpr std::uint8_t kSignature[4] = {'J', 'A', 'M', 0};
inline constexpr std::size_t kSignatureSize = sizeof(kSignature);
/// The CRC of an empty text; stands for "none" in CRC fields.
inline constexpr std::uint32_t kNoCrc = 0xFFFFFFFF;

// --- Info block: offset 0 of ".JHR" ---------------------------------------------------------

inline constexpr std::size_t kInfoSize = 1024;
inline constexpr std::size_t kInfoSignature = 0;     // 4 bytes
inline constexpr std::size_t kInfoDateCreated = 4;   // u32, Unix seconds
inline constexpr std::size_t kInfoModCounter = 8;    // u32
inline constexpr std::size_t kInfoActiveMsgs = 12;   // u32
inline constexpr std::size_t kInfoPasswordCrc = 16;  // u32
inline constexpr std::size_t kInfoBaseMsgNum = 20;   // u32
inline constexpr std::size_t kInfoReserved = 24;     // 1000 bytes
inline constexpr std::size_t kInfoReservedSize = 1000;
static_assert(kInfoReserved + kInfoReservedSize == kInfoSize);

// --- Fixed message header ------------------------------------------------------------------

inline constexpr std::size_t kHeaderSize = 76;
inline constexpr std::size_t kHdrSignature = 0;       // 4 bytes
inline constexpr std::size_t kHdrRevision = 4;        // u16
inline constexpr std::size_t kHdrReserved = 6;        // u16
inline constexpr std::size_t kHdrSubfieldLen = 8;     // u32, bytes of subfields behind
inline constexpr std::size_t kHdrTimesRead = 12;      // u32
inline constexpr std::size_t kHdrMsgIdCrc = 16;       // u32
inline constexpr std::size_t kHdrReplyCrc = 20;       // u32
inline constexpr std::size_t kHdrReplyTo = 24;        // s32
inline constexpr std::size_t kHdrReply1st = 28;       // s32
inline constexpr std::size_t kHdrReplyNext = 32;      // s32
inline constexpr std::size_t kHdrDateWritten = 36;    // u32, Unix seconds
inline constexpr std::size_t kHdrDateReceived = 40;   // u32
inline constexpr std::size_t kHdrDateProcessed = 44;  // u32
inline constexpr std::size_t kHdrMsgNum = 48;         // s32
inline constexpr std::size_t kHdrAttribute = 52;      // u32
inline constexpr std::size_t kHdrAttribute2 = 56;     // u32
inline constexpr std::size_t kHdrTextOffset = 60;     // u32, bytes into ".JDT"
inline constexpr std::size_t kHdrTextLen = 64;        // u32
inline constexpr std::size_t kHdrPasswordCrc = 68;    // u32
inline constexpr std::size_t kHdrCost = 72;           // u32
static_assert(kHdrCost + 4 == kHeaderSize);
inline constexpr std::uint16_t kRevision = 1;

// --- Subfields: a head, then the data (no length prefix, no terminator) --------------------

inline constexpr std::size_t kSubfieldHeadSize = 8;
inline constexpr std::size_t kSubId = 0;      // u16
inline constexpr std::size_t kSubIdHigh = 2;  // u16, always 0
inline constexpr std::size_t kSubDatLen = 4;  // u32
static_assert(kSubDatLen + 4 == kSubfieldHeadSize);
/// The subfields of one header, heads included, stay below this many bytes.
inline constexpr std::size_t kSubfieldRoom = 4000;

inline constexpr std::uint16_t kSubOAddress = 0;
inline constexpr std::uint16_t kSubDAddress = 1;
inline constexpr std::uint16_t kSubSenderName = 2;
inline constexpr std::uint16_t kSubReceiverName = 3;
inline constexpr std::uint16_t kSubMsgId = 4;
inline constexpr std::uint16_t kSubReplyId = 5;
inline constexpr std::uint16_t kSubSubject = 6;
inline constexpr std::uint16_t kSubPid = 7;
inline constexpr std::uint16_t kSubEnclosedFile = 9;
inline constexpr std::uint16_t kSubFileRequest = 11;
inline constexpr std::uint16_t kSubFtsKludge = 2000;
inline constexpr std::uint16_t kSubPath = 2002;

// --- Attribute bits (header offset 52) --------------------------------------------------------

inline constexpr std::uint32_t kAttrLocal = 0x00000001;
inline constexpr std::uint32_t kAttrPrivate = 0x00000004;
inline constexpr std::uint32_t kAttrReceived = 0x00000008;
inline constexpr std::uint32_t kAttrSent = 0x00000010;
inline constexpr std::uint32_t kAttrKillSent = 0x00000020;
inline constexpr std::uint32_t kAttrCrash = 0x00000100;
inline constexpr std::uint32_t kAttrFileRequest = 0x00001000;
inline constexpr std::uint32_t kAttrFileAttach = 0x00002000;
inline constexpr std::uint32_t kAttrReceiptRequest = 0x00010000;
inline constexpr std::uint32_t kAttrAuditRequest = 0x00020000;
inline constexpr std::uint32_t kAttrTypeLocal = 0x00800000;
inline constexpr std::uint32_t kAttrTypeEcho = 0x01000000;
inline constexpr std::uint32_t kAttrTypeNet = 0x02000000;
inline constexpr std::uint32_t kAttrDeleted = 0x80000000;
inline constexpr std::uint32_t kAttrTypeMask = kAttrTypeLocal | kAttrTypeEcho | kAttrTypeNet;

// --- Index record (".JDX"): record k belongs to message base number + k ------------------------

inline constexpr std::size_t kIndexSize = 8;
inline constexpr std::size_t kIdxToCrc = 0;         // u32, CRC of the recipient
inline constexpr std::size_t kIdxHeaderOffset = 4;  // u32, bytes into ".JHR"
static_assert(kIdxHeaderOffset + 4 == kIndexSize);
/// An index record pointing here has no header (the message was purged).
inline constexpr std::uint32_t kNoHeader = 0xFFFFFFFF;

// --- Last-read record (".JLR") ----------------------------------------------------------------

inline constexpr std::size_t kLastReadSize = 16;
inline constexpr std::size_t kLrUserCrc = 0;    // u32, 0 as we write it
inline constexpr std::size_t kLrUserId = 4;     // s32, the key records are found by
inline constexpr std::size_t kLrLastRead = 8;   // s32
inline constexpr std::size_t kLrHighRead = 12;  // s32
static_assert(kLrHighRead + 4 == kLastReadSize);

// --- Limits of the base object ------------------------------------------------------------------

/// The path and base name keep this many characters, so that with an extension they fit
/// in 128.
inline constexpr std::size_t kMaxPath = 124;
inline constexpr std::size_t kMaxName = 65;
inline constexpr std::size_t kMaxSubject = 100;
inline constexpr std::size_t kMaxSearchName = 35;
/// Characters of text composed in memory before they move to the overflow file.
inline constexpr std::size_t kTextBufferSize = 4000;
inline constexpr std::size_t kIndexCacheRecords = 500;

}  // namespace zok::jam

#endif  // ZOK_MSGBASE_JAM_JAM_FORMAT_H_
