// Numbers stored least significant byte first, as every DOS-era file of the board
// keeps them. Encoded byte by byte so that the layout depends on neither the host's
// byte order nor its alignment.

#ifndef ZOK_SUPPORT_LITTLE_ENDIAN_H_
#define ZOK_SUPPORT_LITTLE_ENDIAN_H_

#include <cstdint>

namespace zok {

constexpr std::uint16_t GetLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

constexpr std::uint32_t GetLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr void PutLe16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr void PutLe32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
  p[3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace zok

#endif  // ZOK_SUPPORT_LITTLE_ENDIAN_H_
