#pragma once
// What crossed a channel's line since it was made: the production record
// keeps, per job, the difference across the job.

#include <cstdint>

struct TLineCounts {
  int64_t bytesOut = 0;
  int64_t bytesIn = 0;
  int64_t retries = 0;  // job steps repeated after a communication failure
  int64_t nacks = 0;    // NACKs the unit answered
};

inline TLineCounts operator-(const TLineCounts& a, const TLineCounts& b) {
  return {a.bytesOut - b.bytesOut, a.bytesIn - b.bytesIn, a.retries - b.retries, a.nacks - b.nacks};
}
