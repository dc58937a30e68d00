#include "users/user_record.h"

#include <algorithm>

namespace zok {

std::uint16_t UserRecord::U16(std::size_t at) const {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::int32_t UserRecord::S32(std::size_t at) const {
  const std::uint32_t value = static_cast<std::uint32_t>(bytes[at]) |
                              static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                              static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                              static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  return static_cast<std::int32_t>(value);
}

std::string UserRecord::Text(std::size_t at, std::size_t size) const {
  const std::size_t length = std::min<std::size_t>(bytes[at], size - 1);
  return std::string(reinterpret_cast<const char*>(&bytes[at + 1]), length);
}

void UserRecord::SetU16(std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void UserRecord::SetS32(std::size_t at, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void UserRecord::SetText(std::size_t at, std::size_t size, std::string_view text) {
  const std::size_t length = std::min(text.size(), size - 1);
  bytes[at] = static_cast<std::uint8_t>(length);
  std::copy_n(text.begin(), length, bytes.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

}  // namespace zok
