// How a step of the run ends: carry on, or stop the run with an exit code.

#ifndef ZOK_SUPPORT_OUTCOME_H_
#define ZOK_SUPPORT_OUTCOME_H_

#include <string>
#include <string_view>

#include "support/error_code.h"

namespace zok {

class [[nodiscard]] Outcome {
 public:
  static Outcome Continue() { return Outcome(-1); }
  static Outcome Exit(int code) { return Outcome(code); }

  /// The run goes on.
  bool ok() const { return exitCode_ < 0; }
  /// The exit status of a stopped run.
  int exitCode() const { return exitCode_; }

 private:
  explicit Outcome(int code) : exitCode_(code) {}
  int exitCode_;
};

/// An unexpected I/O failure: one console line (the status mark, " I/O error ", the
/// code, what failed and the path), one line on standard error with the full path and
/// the reason in words, and the code as exit status. Nothing is logged here; the run
/// logs LastIoFailure() where its log is open.
Outcome IoFailure(ErrorCode code, std::string_view what, std::string_view path);

/// The last IoFailure of the process: its console text (without the status mark's
/// leading blank) and the path it named; empty before any.
struct IoFailureNote {
  std::string text;
  std::string path;
};
const IoFailureNote& LastIoFailure();

}  // namespace zok

#endif  // ZOK_SUPPORT_OUTCOME_H_
