/*
 * Reads and writes fields at byte offsets in a record's byte array: integers little-endian, texts
 * as a length byte followed by the characters.
 */
#include "users/user_record.h"

#include <algorithm>

#include "support/little_endian.h"

namespace zok {

std::uint16_t UserRecord::U16(std::size_t at) const { return GetLe16(&bytes[at]); }

std::int32_t UserRecord::S32(std::size_t at) const {
  return static_cast<std::int32_t>(GetLe32(&bytes[at]));
}

std::string UserRecord::Text(std::size_t at, std::size_t size) const {
  // The length byte is capped at size - 1 so the text never runs past its field: with size 36 and
  // a length byte of 200, 35 characters are read.
  const std::size_t length = std::min<std::size_t>(bytes[at], size - 1);
  return std::string(reinterpret_cast<const char*>(&bytes[at + 1]), length);
}

void UserRecord::SetU16(std::size_t at, std::uint16_t value) { PutLe16(&bytes[at], value); }

void UserRecord::SetS32(std::size_t at, std::int32_t value) {
  PutLe32(&bytes[at], static_cast<std::uint32_t>(value));
}

void UserRecord::SetText(std::size_t at, std::size_t size, std::string_view text) {
  // Longer text is cut to size - 1 characters; field bytes after the text keep what they held.
  const std::size_t length = std::min(text.size(), size - 1);
  bytes[at] = static_cast<std::uint8_t>(length);
  std::copy_n(text.begin(), length, bytes.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

}  // namespace zok
