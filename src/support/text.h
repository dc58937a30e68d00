// Text and number helpers shared by every subsystem.
//
// A text is a byte string in code page 437 of at most 255 bytes (kMaxText). Functions
// here never fail and keep no state; a result that would pass 255 bytes is cut.

#ifndef ZOK_SUPPORT_TEXT_H_
#define ZOK_SUPPORT_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zok {

inline constexpr std::size_t kMaxText = 255;

/// Cuts `text` to at most `max` bytes (default: the 255 of every text).
std::string CutText(std::string_view text, std::size_t max = kMaxText);

/// Reads a number the one way the program reads numbers: leading blanks skipped, an
/// optional "+" or "-", then decimal digits or "$" and hexadecimal digits, nothing
/// after them, and the value must fit a signed 32-bit integer. Answers false (and
/// leaves *value alone) for anything else.
[[nodiscard]] bool ParseNumber(std::string_view text, std::int32_t* value);

// --- Number formatting -----------------------------------------------------------

/// Decimal digits of `value` ("-" in front when negative), right-aligned by blanks to
/// `width`; never cut. Width 0 gives the bare number.
std::string IntToText(std::int16_t value, int width);
/// As IntToText for 0 to 65535.
std::string WordToText(std::uint16_t value, int width);
/// `count` copies of `c`; empty for count <= 0; at most 255.
std::string RepeatChar(char c, int count);
/// "A"-"Z" to "a"-"z"; other bytes unchanged.
std::string LowerText(std::string_view text);
/// IntToText with every blank turned into "0" (zero-filled date and board fields).
std::string ZeroFilled(std::int16_t value, int width);

// --- Text helpers ------------------------------------------------------------------

/// "A"-"Z" to "a"-"z" for one byte; others unchanged.
char LowerChar(char c);
/// "a"-"z" to "A"-"Z"; other bytes unchanged.
std::string UpperText(std::string_view text);
/// Appends "\" when the text is not empty and does not end in "\" (and has room).
void AddBackslash(std::string* path);
std::string WithBackslash(std::string_view path);
std::string StripLeading(std::string_view text, char c);
std::string StripTrailing(std::string_view text, char c);
std::string StripBoth(std::string_view text, char c);
/// Fill characters in front up to `width`, or the first `width` characters.
std::string PadLeft(std::string_view text, char fill, int width);
/// Decimal, "-" for negative numbers, no blanks.
std::string LongToText(std::int32_t value);
/// The text stripped of blanks at both ends and read by ParseNumber; 0 when invalid.
std::int32_t TextToLong(std::string_view text);
/// Every occurrence of `from` replaced by `to`.
std::string ReplaceChar(std::string_view text, char from, char to);

}  // namespace zok

#endif  // ZOK_SUPPORT_TEXT_H_
