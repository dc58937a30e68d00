/*
 * Reports an unexpected I/O failure on the console and on standard error and turns it into an exit
 * Outcome. It keeps the text in a function-local static that LastIoFailure hands back.
 */
#include "support/outcome.h"

#include <string>

#include "support/console.h"
#include "support/error_text.h"
#include "support/platform.h"

namespace zok {

namespace {

IoFailureNote& LastNote() {
  static IoFailureNote note;
  return note;
}

}  // namespace

Outcome IoFailure(ErrorCode code, std::string_view what, std::string_view path) {
  std::string line = " I/O error " + std::to_string(code) + " " + std::string(what);
  if (!path.empty()) line += " " + std::string(path);
  ConsoleStatus(line);
  Diagnostic("I/O error " + std::to_string(code) + " " + std::string(what) +
             (path.empty() ? "" : " " + Platform::Get().AbsolutePath(path)) + ": " +
             ErrorText(code));
  // substr(1) drops the blank the console line starts with.
  LastNote() = {line.substr(1), std::string(path)};
  return Outcome::Exit(code);
}

const IoFailureNote& LastIoFailure() { return LastNote(); }

}  // namespace zok
