#include "image/start_mode.h"

#include <atomic>

namespace {
// Written once at start-up before any worker runs, read by both threads after.
std::atomic<int> startMode{START_NORMAL};
}  // namespace

int GetStartMode() { return startMode.load(std::memory_order_acquire); }
void SetStartMode(int mode) { startMode.store(mode, std::memory_order_release); }
