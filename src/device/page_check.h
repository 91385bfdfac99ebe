#pragma once
// One page of an upload read back and compared with the image, leaving out
// the bytes each family keeps for itself.

#include <cstdint>

class CJobContext;

enum class TPageCheck : int {
  kMatches = 0,
  kDiffers = 1,
  kReadFailed = 2,
};

// Reads the page at `address` of the unit and compares it with the channel's
// image (the whole page, or up to the image's end).
TPageCheck CheckWrittenPage(CJobContext& chan, uint32_t address);
