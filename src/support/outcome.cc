#include "support/outcome.h"

#include <string>

#include "support/console.h"

namespace zok {

Outcome IoFailure(ErrorCode code, std::string_view what, std::string_view path) {
  std::string line = " I/O error " + std::to_string(code) + " " + std::string(what);
  if (!path.empty()) line += " " + std::string(path);
  ConsoleStatus(line);
  return Outcome::Exit(code);
}

}  // namespace zok
