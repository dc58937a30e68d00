#include "support/console.h"

#include "support/code_page.h"
#include "support/platform.h"

namespace zok {

namespace {

// Whether a progress line stands on the terminal, the cursor at its end.
bool progressShown = false;

}  // namespace

bool ConsoleOutputLost() { return Platform::Get().ConsoleLost(); }

void ConsoleWrite(std::string_view text) {
  ClearProgress();
  Platform::Get().WriteConsole(Cp437ToUtf8(text));
}

void ConsoleLine(std::string_view text) {
  ClearProgress();
  Platform::Get().WriteConsole(Cp437ToUtf8(text) + "\n");
}

void ConsoleStatus(std::string_view text) {
  std::string line(1, kStatusMark);
  line += text;
  ConsoleLine(line);
}

void Diagnostic(std::string_view text) {
  ClearProgress();
  Platform::Get().WriteDiagnostic(Cp437ToUtf8(text) + "\n");
}

// Carriage return, the text, and "erase to the end of the line" (ESC [ K), which every
// terminal since the VT100 knows: a shorter text leaves nothing of a longer one.
void ShowProgress(std::string_view text) {
  Platform::Get().WriteDiagnostic("\r" + std::string(text) + "\x1B[K");
  progressShown = true;
}

void ClearProgress() {
  if (!progressShown) return;
  progressShown = false;
  Platform::Get().WriteDiagnostic("\r\x1B[K");
}

}  // namespace zok
