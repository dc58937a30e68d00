#include "support/console.h"

#include "support/code_page.h"
#include "support/platform.h"

namespace zok {

bool ConsoleOutputLost() { return Platform::Get().ConsoleLost(); }

void ConsoleWrite(std::string_view text) { Platform::Get().WriteConsole(Cp437ToUtf8(text)); }

void ConsoleLine(std::string_view text) { Platform::Get().WriteConsole(Cp437ToUtf8(text) + "\n"); }

void ConsoleStatus(std::string_view text) {
  std::string line(1, kStatusMark);
  line += text;
  ConsoleLine(line);
}

void Diagnostic(std::string_view text) {
  Platform::Get().WriteDiagnostic(Cp437ToUtf8(text) + "\n");
}

}  // namespace zok
