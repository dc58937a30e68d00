// When to redraw the progress line of a long pass: only on a terminal, only once the
// pass has taken a second, and then a few times a second.

#ifndef ZOK_SUPPORT_PROGRESS_TIMER_H_
#define ZOK_SUPPORT_PROGRESS_TIMER_H_

#include <cstdint>

namespace zok {

class ProgressTimer {
 public:
  /// Asks whether standard error is a terminal; the pass starts now.
  ProgressTimer();
  /// Takes the progress line away, so that what follows starts on a clean line.
  ~ProgressTimer();
  ProgressTimer(const ProgressTimer&) = delete;
  ProgressTimer& operator=(const ProgressTimer&) = delete;

  /// Whether the line is due for a redraw. Cheap enough to ask for every record: the
  /// clock is read at every 64th call only, and never when no terminal is there.
  bool Due();

 private:
  bool terminal_;
  std::int64_t startMs_ = 0;
  std::int64_t lastDrawMs_ = -1;
  std::uint32_t calls_ = 0;
};

}  // namespace zok

#endif  // ZOK_SUPPORT_PROGRESS_TIMER_H_
