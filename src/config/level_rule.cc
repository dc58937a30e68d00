/*
 * Subtracts ratiofree, wraps to 32 bits, then divides by n.
 */
#include "config/level_rule.h"

namespace zok {

std::int32_t RatioQuotient(std::int32_t downloadK, std::uint16_t ratiofree, std::uint16_t n) {
  return WrapToInt32(std::int64_t{downloadK} - ratiofree) / n;
}

}  // namespace zok
