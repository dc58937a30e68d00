// Four-part FidoNet-style network addresses.

#ifndef ZOK_SUPPORT_NET_ADDRESS_H_
#define ZOK_SUPPORT_NET_ADDRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zok {

struct NetAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
};

/// zone:net/node, and ".point" only when point is not 0.
std::string AddressToText(const NetAddress& address);
/// Parses `text` into *result, taking absent parts from `defaults` (the point never
/// comes from the defaults). Answers false when a zone, net or node that was present is
/// not a valid number; *result is filled either way.
[[nodiscard]] bool ParseAddress(std::string_view text, const NetAddress& defaults,
                                NetAddress* result);

}  // namespace zok

#endif  // ZOK_SUPPORT_NET_ADDRESS_H_
