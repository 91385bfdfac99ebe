#include "link/comm_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// -1 = not decided yet (follow the environment), 0 = off, 1 = on.
std::atomic<int> logSwitch{-1};

int64_t ProcessClock() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::atomic<int64_t (*)()> clockSource{nullptr};

// One log per process. Only the thread that owns a port writes, but two
// channels may run at once, so the state is guarded while the switch is on.
struct TLogState {
  FILE* file = nullptr;
  int64_t now = 0;
  int64_t lineStart = 0;
  int64_t lastPrint = 0;
  int64_t lastFlush = 0;
  int lastDirection = 0xFF;
  bool newLineRequest = false;
};

std::mutex logMutex;
TLogState state;

int64_t Clock() {
  auto* source = clockSource.load(std::memory_order_acquire);
  return source ? source() : ProcessClock();
}

bool SwitchOn() {
  int s = logSwitch.load(std::memory_order_acquire);
  if (s < 0) {
    const char* env = std::getenv("RIZAVAZI_LOG");
    s = (env && std::strcmp(env, "1") == 0) ? 1 : 0;
    int expected = -1;
    logSwitch.compare_exchange_strong(expected, s, std::memory_order_acq_rel);
    s = logSwitch.load(std::memory_order_acquire);
  }
  return s == 1;
}

// Gate with the lock held.
int GateLocked() {
  state.now = Clock();
  if (!state.file) {
    state.lineStart = state.lastPrint = state.lastFlush = state.now;
    state.file = std::fopen("log.log", "w");
    state.newLineRequest = true;
    if (!state.file) return 1;
  }
  if (state.newLineRequest) {
    state.newLineRequest = false;
    std::fprintf(state.file, "\n%04ims:", static_cast<int>(state.now - state.lineStart));
    state.lineStart = state.now;
    state.lastPrint = state.now;
    state.lastDirection = 0xFF;
  }
  return 0;
}

void FlushLocked(int force) {
  if (force || state.now - state.lastFlush > 1000) {
    state.lastFlush = state.now;
    std::fflush(state.file);
  }
}

void StampLocked() {
  if (state.now != state.lastPrint) {
    std::fprintf(state.file, "<+%04ims>", static_cast<int>(state.now - state.lastPrint));
    state.lastPrint = state.now;
  }
}

const char* const kCommandTags[16] = {"NOP:", "GET_HW_T:", "SET_SPEED:", "GET_ADR:", "SET_ADR:", "RD_FUSES:",
                                      "LK_FUSES:", "GET_DEBUG:", "SND_DATA:", "GET_DATA:", "SND_SPEC:", "GET_CRC:",
                                      "ST:", "LD:", "?:", "RESET:"};

}  // namespace

void CommLogSetSwitch(bool on) { logSwitch.store(on ? 1 : 0, std::memory_order_release); }

bool CommLogSwitch() { return SwitchOn(); }

int CommLogGate() {
  if (!SwitchOn()) return 1;
  std::lock_guard<std::mutex> lock(logMutex);
  return GateLocked();
}

void CommLogNewLine() {
  if (!SwitchOn()) return;
  std::lock_guard<std::mutex> lock(logMutex);
  state.newLineRequest = true;
}

void CommLogByte(int direction, uint8_t b) {
  if (!SwitchOn()) return;
  std::lock_guard<std::mutex> lock(logMutex);
  if (GateLocked()) return;
  if (direction != state.lastDirection) {
    state.lastDirection = direction;
    std::fputs(direction ? "W:" : "R:", state.file);
  }
  if (state.now != state.lastPrint) {
    std::fprintf(state.file, "<+%04ims>%02x,", static_cast<int>(state.now - state.lastPrint), b);
    state.lastPrint = state.now;
  } else {
    std::fprintf(state.file, "%02x,", b);
  }
  FlushLocked(0);
}

void CommLogText(const char* s) {
  if (!SwitchOn()) return;
  std::lock_guard<std::mutex> lock(logMutex);
  if (GateLocked()) return;
  StampLocked();
  std::fprintf(state.file, "%s ", s);
  FlushLocked(0);
}

void CommLogFrame(int direction, const uint8_t* bytes, int n, int index) {
  if (!SwitchOn()) return;
  std::lock_guard<std::mutex> lock(logMutex);
  if (GateLocked()) return;
  if (direction == 0) {
    std::fprintf(state.file, "[in(%i):", index);
    for (int i = 0; i < n; ++i) std::fprintf(state.file, "%02x", bytes[i]);
  } else {
    const uint8_t what = n > 0 ? bytes[0] : 0;
    std::fputs("[out:", state.file);
    if (what & 0x10) std::fputs("(rdpg)", state.file);
    if (what & 0x20) std::fputs("(erpg)", state.file);
    if (what & 0x40) std::fputs("(wrpg)", state.file);
    std::fputs(kCommandTags[what & 0x0F], state.file);
    for (int i = 2; i <= n - 3; ++i) std::fprintf(state.file, "%02x", bytes[i]);
  }
  std::fputs("] ", state.file);
  FlushLocked(0);
}

void CommLogFlush(int force) {
  if (!SwitchOn()) return;
  std::lock_guard<std::mutex> lock(logMutex);
  if (!state.file) return;
  state.now = Clock();
  FlushLocked(force);
}

void CommLogSetClock(int64_t (*clock)()) { clockSource.store(clock, std::memory_order_release); }

void CommLogReset() {
  std::lock_guard<std::mutex> lock(logMutex);
  if (state.file) std::fclose(state.file);
  state = TLogState{};
}
