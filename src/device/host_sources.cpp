#include "device/host_sources.h"

#include <memory>
#include <mutex>
#include <random>

THostSources SystemHostSources() {
  // One generator per set of sources; channels on several ports each get
  // their own and never share its state across threads.
  struct TGenerator {
    std::mutex mutex;
    std::minstd_rand engine{std::random_device{}()};
  };
  auto generator = std::make_shared<TGenerator>();
  THostSources sources;
  sources.timeOfDay = [] { return std::time(nullptr); };
  sources.randomByte = [generator] {
    std::lock_guard<std::mutex> lock(generator->mutex);
    return static_cast<uint8_t>(generator->engine() & 0xFF);
  };
  return sources;
}
