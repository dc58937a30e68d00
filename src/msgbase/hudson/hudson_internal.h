// Helpers shared by the files of the Hudson base, for them alone.

#ifndef ZOK_MSGBASE_HUDSON_HUDSON_INTERNAL_H_
#define ZOK_MSGBASE_HUDSON_HUDSON_INTERNAL_H_

#include "support/error_code.h"

namespace zok::hudson {

inline ErrorCode FirstFailure(ErrorCode sofar, ErrorCode next) {
  return sofar != kOk ? sofar : next;
}

}  // namespace zok::hudson

#endif  // ZOK_MSGBASE_HUDSON_HUDSON_INTERNAL_H_
