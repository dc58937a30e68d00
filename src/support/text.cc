/*
 * Byte-string helpers for the program's texts: cutting to a length, reading signed 32-bit numbers
 * in decimal or "$" hexadecimal, right-aligning numbers, padding, stripping, ASCII-only case
 * folding and adding a trailing backslash. The functions keep no state; AddBackslash changes its
 * argument in place, while the others build and return a new string. Several cap their result at
 * kMaxText: RepeatChar, PadLeft, AddBackslash, and the width of AlignRight. The digits of
 * AlignRight are never cut. TextToLong strips blanks before handing the text to ParseNumber, and
 * ZeroFilled builds on IntToText.
 */
#include "support/text.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zok {

namespace {

// Value of one hexadecimal digit in either case, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Blanks in front of `digits` up to `width`; the number itself is never cut.
std::string AlignRight(std::string digits, int width) {
  // Only the padding is capped. WordToText(3, 1000) gives 254 blanks and "3", 255 bytes in all. A
  // number longer than the width comes back whole.
  if (width > static_cast<int>(kMaxText)) width = static_cast<int>(kMaxText);
  if (width > static_cast<int>(digits.size())) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  }
  return digits;
}

}  // namespace

std::string CutText(std::string_view text, std::size_t max) {
  return std::string(text.substr(0, max));
}

bool ParseNumber(std::string_view text, std::int32_t* value) {
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  int base = 10;
  // The "$" is looked for only after the sign, so "-$10" reads -16. "$-10" fails because "-" is
  // not a digit.
  if (pos < text.size() && text[pos] == '$') {
    base = 16;
    ++pos;
  }
  // This is reached with nothing left after the blanks, sign and "$". "", "   ", "+" and "-$" all
  // fail here, before *value is touched.
  if (pos == text.size()) return false;
  // The magnitude is gathered in 64 bits and checked digit by digit, so any length of
  // input is safe; the negative side may reach one further than the positive.
  const std::int64_t limit = negative ? std::int64_t{INT32_MAX} + 1 : INT32_MAX;
  std::int64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    const int digit = HexDigit(text[pos]);
    // A digit >= base rejects "A"-"F" in a decimal number ("1A": 10 >= 10). Blanks, tabs and NUL
    // bytes get -1, so nothing may follow the digits.
    if (digit < 0 || digit >= base) return false;
    magnitude = magnitude * base + digit;
    // Checking after each digit keeps magnitude at most limit * 16 + 15, far inside 64 bits.
    // "2147483648" reaches 2147483648 > 2147483647 and fails. With "-" the limit is 2147483648,
    // and negating gives INT32_MIN.
    if (magnitude > limit) return false;
  }
  *value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

std::string IntToText(std::int16_t value, int width) {
  return AlignRight(std::to_string(value), width);
}

std::string WordToText(std::uint16_t value, int width) {
  return AlignRight(std::to_string(value), width);
}

std::string RepeatChar(char c, int count) {
  if (count <= 0) return std::string();
  if (count > static_cast<int>(kMaxText)) count = static_cast<int>(kMaxText);
  return std::string(static_cast<std::size_t>(count), c);
}

std::string LowerText(std::string_view text) {
  std::string result = CutText(text);
  for (char& c : result) c = LowerChar(c);
  return result;
}

std::string ZeroFilled(std::int16_t value, int width) {
  return ReplaceChar(IntToText(value, width), ' ', '0');
}

char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string UpperText(std::string_view text) {
  std::string result = CutText(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

void AddBackslash(std::string* path) {
  // A full text has no room for the separator; it stays as it is.
  if (path->empty() || path->back() == '\\' || path->size() >= kMaxText) return;
  path->push_back('\\');
}

std::string WithBackslash(std::string_view path) {
  std::string result(path);
  AddBackslash(&result);
  return result;
}

std::string StripLeading(std::string_view text, char c) {
  const std::size_t first = text.find_first_not_of(c);
  // npos means the text is empty or consists only of `c`; both give an empty string.
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string StripTrailing(std::string_view text, char c) {
  const std::size_t last = text.find_last_not_of(c);
  return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string StripBoth(std::string_view text, char c) {
  return StripTrailing(StripLeading(text, c), c);
}

std::string PadLeft(std::string_view text, char fill, int width) {
  if (width <= 0) return std::string();
  if (width > static_cast<int>(kMaxText)) width = static_cast<int>(kMaxText);
  const auto wanted = static_cast<std::size_t>(width);
  // A text longer than the width is cut, not padded: "1994" at width 2 gives "19".
  if (text.size() >= wanted) return std::string(text.substr(0, wanted));
  std::string result(wanted - text.size(), fill);
  result.append(text);
  return result;
}

std::string LongToText(std::int32_t value) { return std::to_string(value); }

std::int32_t TextToLong(std::string_view text) {
  std::int32_t value = 0;
  // Stripping first lets "$10 " read 16, although ParseNumber alone rejects the trailing blank.
  // Every failure answers 0, the same as the text "0".
  if (!ParseNumber(StripBoth(text, ' '), &value)) return 0;
  return value;
}

std::string ReplaceChar(std::string_view text, char from, char to) {
  std::string result(text);
  for (char& c : result) {
    if (c == from) c = to;
  }
  return result;
}

}  // namespace zok
