#include "image/start_mode.h"

#include <atomic>
#include <cstdio>

namespace {
// Written once at start-up before any worker runs, read by both threads after.
std::atomic<int> startMode{START_NORMAL};
char includedHexName[53];
char buildMark[8];
}  // namespace

int GetStartMode() { return startMode.load(std::memory_order_acquire); }
void SetStartMode(int mode) { startMode.store(mode, std::memory_order_release); }

const char* GetIncludedHexName() { return includedHexName; }
const char* GetBuildMark() { return buildMark; }

void SetStartPayload(const char* hexName, const char* mark) {
  std::snprintf(includedHexName, sizeof(includedHexName), "%s", hexName ? hexName : "");
  std::snprintf(buildMark, sizeof(buildMark), "%s", mark ? mark : "");
}
