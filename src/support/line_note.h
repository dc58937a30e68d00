// What a reader of the sysop's own text files (zok.cfg, the subscription list) has to
// say about one of their lines. The readers answer a list of these beside what they
// read, so that the run, and any later checker of the files, tells the sysop the same.

#ifndef ZOK_SUPPORT_LINE_NOTE_H_
#define ZOK_SUPPORT_LINE_NOTE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zok {

enum class LineNoteKind {
  // The line was read the usual way, which is probably not what the sysop meant; only
  // standard error says so, so every byte of the console and the log stays as it was.
  kWarning,
  // The line names a security level outside 0..65535 and is not used; the console
  // and the log say so.
  kRefused,
  // The line would make the run do harm (a message base location that would be cut);
  // the run stops before it changes anything.
  kStop,
};

struct LineNote {
  LineNoteKind kind = LineNoteKind::kWarning;
  int line = 0;      // 1-based line number in the file
  std::string text;  // what is wrong and what was taken instead; no file name, no line
};

using LineNotes = std::vector<LineNote>;

/// "zok.cfg line 7: " followed by the note's text.
std::string FormatLineNote(std::string_view fileName, const LineNote& note);

/// "toLevel 70000 is out of range 0-65535": `what` and the number read for a level.
std::string LevelOutOfRange(std::string_view what, std::int32_t number);

}  // namespace zok

#endif  // ZOK_SUPPORT_LINE_NOTE_H_
