// The name hash JAM files keep for names and message identifiers.
//
// It is the reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320) over the text with
// "A"-"Z" folded to lower case, started at 0xFFFFFFFF and, unlike the ordinary CRC-32,
// not inverted at the end.

#ifndef ZOK_MSGBASE_JAM_NAME_CRC_H_
#define ZOK_MSGBASE_JAM_NAME_CRC_H_

#include <cstdint>
#include <string_view>

namespace zok {

/// Feeds one byte into a running CRC-32.
std::uint32_t Crc32Step(std::uint8_t b, std::uint32_t crc);

/// Hash of `text`; bytes above 127 are not folded. An empty text gives 0xFFFFFFFF.
std::uint32_t NameCrc(std::string_view text);

}  // namespace zok

#endif  // ZOK_MSGBASE_JAM_NAME_CRC_H_
