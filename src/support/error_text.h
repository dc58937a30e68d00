// Words for DOS error numbers, for ZOK's own diagnostics on standard error. The
// console and the log keep the bare numbers the BBS world knows.

#ifndef ZOK_SUPPORT_ERROR_TEXT_H_
#define ZOK_SUPPORT_ERROR_TEXT_H_

#include <string>

#include "support/error_code.h"

namespace zok {

/// "access denied (error 5)", "disk full (error 101)", ...; "error N" for a number
/// without words of its own.
std::string ErrorText(ErrorCode code);

}  // namespace zok

#endif  // ZOK_SUPPORT_ERROR_TEXT_H_
