// Code page 437, the character set of the DOS world's files, and UTF-8, the one of the
// Linux world: the console shows code page 437 texts as UTF-8, and texts the sysop
// writes in UTF-8 go into the message base as code page 437 where they can.

#ifndef ZOK_SUPPORT_CODE_PAGE_H_
#define ZOK_SUPPORT_CODE_PAGE_H_

#include <string>
#include <string_view>
#include <vector>

namespace zok {

/// The UTF-8 form of a code page 437 text; the bytes 0 to 31 become their screen glyphs.
std::string Cp437ToUtf8(std::string_view text);

/// Whether `text` is written in UTF-8 with characters beyond ASCII that code page 437
/// has, every one of them among its bytes 128 to 255. A text that is already code page
/// 437 is no valid UTF-8 (save for rare pairs of line-drawing characters), and a text of
/// ASCII alone needs nothing; both answer false, as does UTF-8 with any character the
/// code page lacks. A byte order mark at the start counts as part of the UTF-8.
bool IsUtf8ForCp437(std::string_view text);
/// Converts `text` to code page 437 when IsUtf8ForCp437 holds (dropping a byte order
/// mark at its start); leaves it as it is otherwise. Answers whether it converted.
bool Utf8ToCp437(std::string* text);
/// The same for the lines of one file, decided once for all of them: converted all
/// when every line is ASCII or convertible UTF-8 and one at least holds more than ASCII,
/// else left all as they are. A byte order mark counts only at the start of the first.
bool Utf8LinesToCp437(std::vector<std::string>* lines);

}  // namespace zok

#endif  // ZOK_SUPPORT_CODE_PAGE_H_
