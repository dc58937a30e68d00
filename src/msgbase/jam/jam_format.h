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

namespace zok {

/// "JAM" and a zero byte open the info block and every message header.
inline constexpr std::uint8_t kJamSignature[4] = {'J', 'A', 'M', 0};
inline constexpr std::size_t kJamSignatureSize = sizeof(kJamSignature);
/// The CRC of an empty text; stands for "none" in CRC fields.
inline constexpr std::uint32_t kJamNoCrc = 0xFFFFFFFF;

// --- Info block: offset 0 of ".JHR" ---------------------------------------------------------

inline constexpr std::size_t kJamInfoSize = 1024;
inline constexpr std::size_t kJamInfoSignature = 0;     // 4 bytes
inline constexpr std::size_t kJamInfoDateCreated = 4;   // u32, Unix seconds
inline constexpr std::size_t kJamInfoModCounter = 8;    // u32
inline constexpr std::size_t kJamInfoActiveMsgs = 12;   // u32
inline constexpr std::size_t kJamInfoPasswordCrc = 16;  // u32
inline constexpr std::size_t kJamInfoBaseMsgNum = 20;   // u32
inline constexpr std::size_t kJamInfoReserved = 24;     // 1000 bytes
inline constexpr std::size_t kJamInfoReservedSize = 1000;
static_assert(kJamInfoReserved + kJamInfoReservedSize == kJamInfoSize);

// --- Fixed message header ------------------------------------------------------------------

inline constexpr std::size_t kJamHeaderSize = 76;
inline constexpr std::size_t kJamHdrSignature = 0;       // 4 bytes
inline constexpr std::size_t kJamHdrRevision = 4;        // u16
inline constexpr std::size_t kJamHdrReserved = 6;        // u16
inline constexpr std::size_t kJamHdrSubfieldLen = 8;     // u32, bytes of subfields behind
inline constexpr std::size_t kJamHdrTimesRead = 12;      // u32
inline constexpr std::size_t kJamHdrMsgIdCrc = 16;       // u32
inline constexpr std::size_t kJamHdrReplyCrc = 20;       // u32
inline constexpr std::size_t kJamHdrReplyTo = 24;        // s32
inline constexpr std::size_t kJamHdrReply1st = 28;       // s32
inline constexpr std::size_t kJamHdrReplyNext = 32;      // s32
inline constexpr std::size_t kJamHdrDateWritten = 36;    // u32, Unix seconds
inline constexpr std::size_t kJamHdrDateReceived = 40;   // u32
inline constexpr std::size_t kJamHdrDateProcessed = 44;  // u32
inline constexpr std::size_t kJamHdrMsgNum = 48;         // s32
inline constexpr std::size_t kJamHdrAttribute = 52;      // u32
inline constexpr std::size_t kJamHdrAttribute2 = 56;     // u32
inline constexpr std::size_t kJamHdrTextOffset = 60;     // u32, bytes into ".JDT"
inline constexpr std::size_t kJamHdrTextLen = 64;        // u32
inline constexpr std::size_t kJamHdrPasswordCrc = 68;    // u32
inline constexpr std::size_t kJamHdrCost = 72;           // u32
static_assert(kJamHdrCost + 4 == kJamHeaderSize);
inline constexpr std::uint16_t kJamRevision = 1;

// --- Subfields: a head, then the data (no length prefix, no terminator) --------------------

inline constexpr std::size_t kJamSubfieldHeadSize = 8;
inline constexpr std::size_t kJamSubId = 0;      // u16
inline constexpr std::size_t kJamSubIdHigh = 2;  // u16, always 0
inline constexpr std::size_t kJamSubDatLen = 4;  // u32
static_assert(kJamSubDatLen + 4 == kJamSubfieldHeadSize);
/// The subfields of one header, heads included, stay below this many bytes.
inline constexpr std::size_t kJamSubfieldRoom = 4000;

inline constexpr std::uint16_t kJamSubOAddress = 0;
inline constexpr std::uint16_t kJamSubDAddress = 1;
inline constexpr std::uint16_t kJamSubSenderName = 2;
inline constexpr std::uint16_t kJamSubReceiverName = 3;
inline constexpr std::uint16_t kJamSubMsgId = 4;
inline constexpr std::uint16_t kJamSubReplyId = 5;
inline constexpr std::uint16_t kJamSubSubject = 6;
inline constexpr std::uint16_t kJamSubPid = 7;
inline constexpr std::uint16_t kJamSubEnclosedFile = 9;
inline constexpr std::uint16_t kJamSubFileRequest = 11;
inline constexpr std::uint16_t kJamSubFtsKludge = 2000;
inline constexpr std::uint16_t kJamSubPath = 2002;

// --- Attribute bits (header offset 52) --------------------------------------------------------

inline constexpr std::uint32_t kJamAttrLocal = 0x00000001;
inline constexpr std::uint32_t kJamAttrPrivate = 0x00000004;
inline constexpr std::uint32_t kJamAttrReceived = 0x00000008;
inline constexpr std::uint32_t kJamAttrSent = 0x00000010;
inline constexpr std::uint32_t kJamAttrKillSent = 0x00000020;
inline constexpr std::uint32_t kJamAttrCrash = 0x00000100;
inline constexpr std::uint32_t kJamAttrFileRequest = 0x00001000;
inline constexpr std::uint32_t kJamAttrFileAttach = 0x00002000;
inline constexpr std::uint32_t kJamAttrReceiptRequest = 0x00010000;
inline constexpr std::uint32_t kJamAttrAuditRequest = 0x00020000;
inline constexpr std::uint32_t kJamAttrTypeLocal = 0x00800000;
inline constexpr std::uint32_t kJamAttrTypeEcho = 0x01000000;
inline constexpr std::uint32_t kJamAttrTypeNet = 0x02000000;
inline constexpr std::uint32_t kJamAttrDeleted = 0x80000000;
inline constexpr std::uint32_t kJamAttrTypeMask =
    kJamAttrTypeLocal | kJamAttrTypeEcho | kJamAttrTypeNet;

// --- Index record (".JDX"): record k belongs to message base number + k ------------------------

inline constexpr std::size_t kJamIndexSize = 8;
inline constexpr std::size_t kJamIdxToCrc = 0;         // u32, CRC of the recipient
inline constexpr std::size_t kJamIdxHeaderOffset = 4;  // u32, bytes into ".JHR"
static_assert(kJamIdxHeaderOffset + 4 == kJamIndexSize);

// --- Last-read record (".JLR") ----------------------------------------------------------------

inline constexpr std::size_t kJamLastReadSize = 16;
inline constexpr std::size_t kJamLrUserCrc = 0;    // u32, 0 as we write it
inline constexpr std::size_t kJamLrUserId = 4;     // s32, the key records are found by
inline constexpr std::size_t kJamLrLastRead = 8;   // s32
inline constexpr std::size_t kJamLrHighRead = 12;  // s32
static_assert(kJamLrHighRead + 4 == kJamLastReadSize);

}  // namespace zok

#endif  // ZOK_MSGBASE_JAM_JAM_FORMAT_H_
