#pragma once
// The time of day and the random byte a unit's HW table is renewed from at
// the end of an upload (serial number, last programming time). Handed to the
// device operations, so that a test can fix both and check the table byte
// by byte.

#include <cstdint>
#include <ctime>
#include <functional>

struct THostSources {
  std::function<std::time_t()> timeOfDay;
  std::function<uint8_t()> randomByte;
};

// The host's clock and a random byte generator seeded from the system.
THostSources SystemHostSources();
