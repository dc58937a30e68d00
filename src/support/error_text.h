// The reason for a failure in words, for the sysop's standard error line beside a
// console line that gives only a number or no reason at all.

#ifndef ZOK_SUPPORT_ERROR_TEXT_H_
#define ZOK_SUPPORT_ERROR_TEXT_H_

#include <string>
#include <string_view>

#include "support/error_code.h"

namespace zok {

/// The DOS error number in words ("path not found"); a number of nobody's table gives
/// "error " and the number.
std::string ErrorText(ErrorCode code);

/// Writes one line to standard error: `what`, the absolute path of `path`, ": " and
/// `reason`, such as "Error opening /bbs/USERS.BBS: path not found (error 3)".
void DiagnoseFile(std::string_view what, std::string_view path, std::string_view reason);

/// The reason part for a DOS error number: its words and the number.
std::string ReasonWithCode(ErrorCode code);

}  // namespace zok

#endif  // ZOK_SUPPORT_ERROR_TEXT_H_
