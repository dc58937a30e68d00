/*
 * Builds MSGID serials from the date and time, with a random r in place of the hour; MsgIdSerials
 * seeds its generator once from the time of the first call.
 */
#include "notify/msgid_serial.h"

#include <cstdio>

namespace zok {

std::uint32_t SerialValue(const DateTimeParts& now, int r) {
  const auto day = static_cast<std::uint32_t>(DateToJulianDay(now.year, now.month, now.day));
  return day * 86400u + static_cast<std::uint32_t>(r) * 3600u +
         static_cast<std::uint32_t>(now.minute) * 60u + static_cast<std::uint32_t>(now.second);
}

std::string MsgIdSerials::Next(const DateTimeParts& now) {
  if (!started_) {
    engine_.seed(SerialValue(now, now.hour));
  }
  const int r = static_cast<int>(std::uniform_int_distribution<int>(0, 59)(engine_));
  std::uint32_t serial = SerialValue(now, r);
  // Raising the serial to last_ + 1 keeps the serials of one run distinct and rising.
  if (started_ && serial <= last_) serial = last_ + 1;
  started_ = true;
  last_ = serial;
  char text[9];
  std::snprintf(text, sizeof text, "%08X", serial);
  return text;
}

}  // namespace zok
