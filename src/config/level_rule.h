// One line of a rule list of zok.cfg, and the arithmetic of the ratio rules, which the
// rules decide by and the message macros show.

#ifndef ZOK_CONFIG_LEVEL_RULE_H_
#define ZOK_CONFIG_LEVEL_RULE_H_

#include <cstddef>
#include <cstdint>

namespace zok {

/// For calls, uploadk and messages: users at fromLevel whose counter reaches threshold
/// go to toLevel. For ratio: threshold is N of a ratio 1:N.
struct LevelRule {
  std::uint16_t fromLevel = 0;
  std::uint16_t threshold = 0;
  std::uint16_t toLevel = 0;
};

inline constexpr std::size_t kMaxRulesPerList = 50;

/// `value` cut to 32 bits: the ratio figures wrap like the 32-bit arithmetic they were
/// always computed in.
constexpr std::int32_t WrapToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

/// The ratio quotient q = (downloadK - ratiofree) div n in 32-bit signed arithmetic,
/// truncating toward zero; n must not be 0.
std::int32_t RatioQuotient(std::int32_t downloadK, std::uint16_t ratiofree, std::uint16_t n);

}  // namespace zok

#endif  // ZOK_CONFIG_LEVEL_RULE_H_
