// The worker's waits and clock (link_clock.h).

#include "link/link_clock.h"

#include <chrono>

#include "link/sleep_ms.h"

int64_t CLinkClock::NowMs() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CLinkClock::Sleep(int ms) const {
  if (pause_)
    pause_(ms);
  else
    SleepMs(ms);
}

// A stop must not wait for the retry pauses of the step that runs.
void CLinkClock::Pause(int ms) const {
  if (exchange_.StopRequested()) return;
  Sleep(ms);
}
