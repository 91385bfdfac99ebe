#pragma once
// Channel waits that keep every procedure but make what a missing answer costs
// short, for tests of faults, pulled cables and stuck workers against units in
// the same process. The retry pause stays, and the read wait stays above
// the simulated unit's frame gap (150 ms): together they let a unit abandon a
// broken request before the retry arrives.

#include "link/link_timing.h"

inline TLinkTiming ShortLinkTiming() {
  TLinkTiming t;
  t.readWaitMs = 200;
  t.stopLimitMs = 100;
  t.closeSettleMs = 1;
  return t;
}
