/*
 * Generates the fault plan's random numbers with splitmix64 steps and turns 53 bits of each into a
 * probability test.
 */
#include "unit_faults.h"

uint64_t CFaultRng::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool CFaultRng::Chance(double p) {
  if (p <= 0) return false;
  return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0) < p;
}
