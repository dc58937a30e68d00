// The console: standard output, code page 437 converted to UTF-8, LF line ends. Every
// byte of a text is shown as its glyph, the control characters too: the line ends are
// the console's own.
//
// Status lines begin with the character 254 (a small filled square) and a text that
// begins with a blank; continuation texts are written on the same line without it.

#ifndef ZOK_SUPPORT_CONSOLE_H_
#define ZOK_SUPPORT_CONSOLE_H_

#include <string>
#include <string_view>

namespace zok {

inline constexpr char kStatusMark = static_cast<char>(254);

/// Writes the text, no line end.
void ConsoleWrite(std::string_view text);
/// Writes the text and a line end.
void ConsoleLine(std::string_view text);
/// Writes the character 254, the text and a line end.
void ConsoleStatus(std::string_view text);
/// The log line of a run whose console lost lines (ConsoleOutputLost).
inline constexpr std::string_view kConsoleLostText =
    "Console output lost: standard output was closed";
/// Whether a console line could not be written (the reader of standard output went
/// away); the run goes on regardless.
bool ConsoleOutputLost();

/// Writes one line of ZOK's own diagnostics to standard error ("zok: " is not added;
/// the text says which file and why). Code page 437 bytes are converted like the
/// console's.
void Diagnostic(std::string_view text);

/// Draws `text` (ASCII) as the progress line on standard error, in place of the one
/// before; only where standard error is a terminal (the caller asks). Every console
/// line and diagnostic first takes the progress line away, so none is written over it.
void ShowProgress(std::string_view text);
/// Takes the progress line away, when one is shown.
void ClearProgress();

}  // namespace zok

#endif  // ZOK_SUPPORT_CONSOLE_H_
