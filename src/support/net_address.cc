#include "support/net_address.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "support/text.h"

namespace zok {

namespace {

// Reads one address part; only its low 16 bits are kept, and an invalid or empty number
// gives 0.
[[nodiscard]] bool ReadPart(std::string_view text, std::uint16_t* part) {
  std::int32_t value = 0;
  const bool ok = ParseNumber(text, &value);
  *part = ok ? static_cast<std::uint16_t>(value) : 0;
  return ok;
}

}  // namespace

std::string AddressToText(const NetAddress& address) {
  std::string text =
      LongToText(address.zone) + ":" + LongToText(address.net) + "/" + LongToText(address.node);
  if (address.point != 0) text += "." + LongToText(address.point);
  return text;
}

bool ParseAddress(std::string_view text, const NetAddress& defaults, NetAddress* result) {
  std::string rest = StripBoth(UpperText(text), ' ');
  bool ok = true;

  // Zone and net: the part before the first separator, else the default.
  const auto take_prefix = [&rest, &ok](char separator, std::uint16_t fallback,
                                        std::uint16_t* part) {
    const std::size_t at = rest.find(separator);
    if (at == std::string::npos) {
      *part = fallback;
      return;
    }
    if (!ReadPart(StripBoth(std::string_view(rest).substr(0, at), ' '), part)) ok = false;
    rest.erase(0, at + 1);
  };
  take_prefix(':', defaults.zone, &result->zone);
  take_prefix('/', defaults.net, &result->net);

  // A bad point is forgiven: it only drops the point.
  result->point = 0;
  const std::size_t dot = rest.find('.');
  if (dot != std::string::npos) {
    static_cast<void>(ReadPart(std::string_view(rest).substr(dot + 1), &result->point));
    rest.erase(dot);
  }

  rest = StripBoth(rest, ' ');
  if (rest.empty()) {
    result->node = defaults.node;
  } else if (!ReadPart(rest, &result->node)) {
    ok = false;
  }
  return ok;
}

}  // namespace zok
