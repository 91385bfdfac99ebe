#pragma once
// The worker's waits and clock: the host's sleep and steady clock, or those
// of a unit on a virtual clock, which lets its clock run instead of the host
// waiting. A worker asked to stop does not pause any more.

#include <cstdint>
#include <functional>

#include "link/job_exchange.h"

class CLinkClock {
 public:
  // `exchange` (where a stop is asked) outlives the clock.
  explicit CLinkClock(const CJobExchange& exchange) : exchange_(exchange) {}

  // Replaces the sleeps; an empty function sleeps again.
  void SetPauseFunction(std::function<void(int ms)> pause) { pause_ = std::move(pause); }
  // Replaces the steady clock; an empty function: the steady clock.
  void SetClockFunction(std::function<int64_t()> clock) { clock_ = std::move(clock); }
  // Milliseconds on the clock the worker's deadlines run on.
  int64_t NowMs() const;
  // Sleeps `ms` whatever was asked.
  void Sleep(int ms) const;
  // Sleeps `ms` unless a stop was asked.
  void Pause(int ms) const;

 private:
  const CJobExchange& exchange_;
  std::function<void(int)> pause_;
  std::function<int64_t()> clock_;
};
