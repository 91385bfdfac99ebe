/*
 * Holds one process-wide reader in a function-local static. ReadIncludedHex clears the buffer and
 * turns a missing reader or any nonzero result into 1.
 */
#include "image/included_hex.h"

#include <utility>

namespace {
TIncludedHexReader& Reader() {
  static TIncludedHexReader reader;
  return reader;
}
}  // namespace

void SetIncludedHexReader(TIncludedHexReader reader) { Reader() = std::move(reader); }

int ReadIncludedHex(std::vector<std::uint8_t>& text) {
  text.clear();
  const TIncludedHexReader& reader = Reader();
  if (!reader) return 1;
  return reader(text) == 0 ? 0 : 1;
}
