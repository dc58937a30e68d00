/*
 * Computes the JAM name hash through a 256-entry table of the reflected CRC-32, built at compile
 * time: Crc32Step folds one byte into a running value, and NameCrc feeds it every character
 * lowered by LowerChar, starting from all ones and never inverting the result.
 */
#include "msgbase/jam/name_crc.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "support/text.h"

namespace zok {

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320;

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x77073096);
static_assert(kCrcTable[255] == 0x2D02EF8D);

}  // namespace

std::uint32_t Crc32Step(std::uint8_t b, std::uint32_t crc) {
  // The input byte xor the low byte of crc picks the entry, and the rest of crc moves right by
  // eight bits, zero-filled.
  return kCrcTable[(b ^ crc) & 0xFF] ^ (crc >> 8);
}

std::uint32_t NameCrc(std::string_view text) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (char c : text) crc = Crc32Step(static_cast<std::uint8_t>(LowerChar(c)), crc);
  return crc;
}

}  // namespace zok
