#include "support/code_page.h"

#include <array>
#include <cstdint>
#include <optional>

namespace zok {
namespace {

// Unicode for the bytes 0 to 31 of code page 437: the glyphs a DOS screen shows for the
// control characters. A caller's name holding ESC, CR or LF thus shows as what it is and
// never drives the operator's terminal. The byte 0 shows as a blank, as on a DOS screen.
constexpr std::array<char16_t, 32> kCp437Low = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 8
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 16
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 24
};

// Unicode for the bytes 128 to 255 of code page 437.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 136
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 152
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 168
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 184
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 200
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 216
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 232
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 248
};

// The whole code page: the bytes from 32 to 127 are ASCII and stand for themselves.
constexpr std::array<char16_t, 256> kCp437 = [] {
  std::array<char16_t, 256> table{};
  for (std::size_t i = 0; i < 32; ++i) table[i] = kCp437Low[i];
  for (std::size_t i = 32; i < 128; ++i) table[i] = static_cast<char16_t>(i);
  for (std::size_t i = 0; i < 128; ++i) table[128 + i] = kCp437High[i];
  return table;
}();

void AppendUtf8(char16_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The byte of code page 437 for a character beyond ASCII, from the upper half of the
// table only: the glyphs of the bytes 0 to 31 stand for control characters, and a smiling
// face in a template must never become the byte that starts a control line.
std::optional<char> UpperHalfByte(char32_t code) {
  for (std::size_t i = 128; i < 256; ++i) {
    if (kCp437[i] == code) return static_cast<char>(i);
  }
  return std::nullopt;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes `text` as UTF-8 into code page 437, appending to *out. Answers false for
// anything but valid UTF-8 of ASCII and characters of the table's upper half; *beyond
// tells whether there was any of the latter.
bool DecodeForCp437(std::string_view text, std::string* out, bool* beyond) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out->push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    char32_t code = 0;
    std::size_t length = 0;
    // The code page's characters lie below U+10000: two and three bytes. C0 and C1 lead
    // only overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1F;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0F;
      length = 3;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (!IsContinuation(next)) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return false;
    const std::optional<char> byte = UpperHalfByte(code);
    if (!byte) return false;
    out->push_back(*byte);
    *beyond = true;
    i += length;
  }
  return true;
}

// The text without a byte order mark at its start; *had says whether it had one.
std::string_view WithoutMark(std::string_view text, bool* had) {
  *had = text.starts_with(kByteOrderMark);
  return *had ? text.substr(kByteOrderMark.size()) : text;
}

}  // namespace

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendUtf8(kCp437[static_cast<unsigned char>(c)], &out);
  return out;
}

bool IsUtf8ForCp437(std::string_view text) {
  std::string converted = std::string(text);
  return Utf8ToCp437(&converted);
}

bool Utf8ToCp437(std::string* text) {
  std::vector<std::string> lines = {std::move(*text)};
  const bool converted = Utf8LinesToCp437(&lines);
  *text = std::move(lines.front());
  return converted;
}

bool Utf8LinesToCp437(std::vector<std::string>* lines) {
  std::vector<std::string> converted;
  converted.reserve(lines->size());
  bool beyond = false;
  for (std::size_t n = 0; n < lines->size(); ++n) {
    bool mark = false;
    std::string_view line = (*lines)[n];
    if (n == 0) {
      line = WithoutMark(line, &mark);
      beyond = mark;
    }
    std::string out;
    if (!DecodeForCp437(line, &out, &beyond)) return false;
    converted.push_back(std::move(out));
  }
  if (!beyond) return false;
  *lines = std::move(converted);
  return true;
}

}  // namespace zok
