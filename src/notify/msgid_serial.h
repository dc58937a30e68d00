// Serials of the MSGID control line: eight uppercase hexadecimal digits.

#ifndef ZOK_NOTIFY_MSGID_SERIAL_H_
#define ZOK_NOTIFY_MSGID_SERIAL_H_

#include <cstdint>
#include <random>
#include <string>

#include "support/date_time.h"

namespace zok {

/// The serial of a date, time and r (0 to 59, standing in for the hour): the Julian
/// day times 86400 plus r hours, minutes and seconds, modulo 2^32.
std::uint32_t SerialValue(const DateTimeParts& now, int r);

/// Hands out the serials of one run. The formula alone yields only 60 values per
/// second, so two messages of one second could share one; every serial after the first
/// is at least one above the one before, which keeps the serials of a run distinct.
class MsgIdSerials {
 public:
  /// The next serial at `now`, as text.
  std::string Next(const DateTimeParts& now);

 private:
  std::mt19937 engine_;
  bool started_ = false;
  std::uint32_t last_ = 0;
};

}  // namespace zok

#endif  // ZOK_NOTIFY_MSGID_SERIAL_H_
