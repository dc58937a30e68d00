/*
 * Builds the one-line texts the file readers give the sysop: file name, line number and note text,
 * or an out-of-range level.
 */
#include "support/line_note.h"

namespace zok {

std::string FormatLineNote(std::string_view fileName, const LineNote& note) {
  return std::string(fileName) + " line " + std::to_string(note.line) + ": " + note.text;
}

std::string LevelOutOfRange(std::string_view what, std::int32_t number) {
  return std::string(what) + " " + std::to_string(number) + " is out of range 0-65535";
}

}  // namespace zok
