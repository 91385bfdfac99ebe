#pragma once
// Polls a condition until it holds or the time limit runs out: tests wait for
// the worker and the simulated unit with it instead of fixed sleeps.

#include <chrono>
#include <functional>
#include <thread>

inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

inline bool WaitFor(const std::function<bool()>& condition, int limitMs) {
  return WaitFor(condition, std::chrono::milliseconds(limitMs));
}
