#include "support/progress_timer.h"

#include "support/console.h"
#include "support/platform.h"

namespace zok {

namespace {

constexpr std::uint32_t kCallsPerClockRead = 64;
// A pass shorter than this shows no line at all: it would only flicker.
constexpr std::int64_t kQuietMs = 1000;
constexpr std::int64_t kRedrawMs = 250;

}  // namespace

ProgressTimer::ProgressTimer() : terminal_(Platform::Get().DiagnosticsOnTerminal()) {
  if (terminal_) startMs_ = Platform::Get().MonotonicMs();
}

ProgressTimer::~ProgressTimer() { ClearProgress(); }

bool ProgressTimer::Due() {
  if (!terminal_ || ++calls_ % kCallsPerClockRead != 0) return false;
  const std::int64_t now = Platform::Get().MonotonicMs();
  if (now - startMs_ < kQuietMs) return false;
  if (lastDrawMs_ >= 0 && now - lastDrawMs_ < kRedrawMs) return false;
  lastDrawMs_ = now;
  return true;
}

}  // namespace zok
