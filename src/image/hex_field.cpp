/*
 * Reads fixed-width hex fields from record text for the line parsers, refusing any field that
 * reaches past the line.
 */
#include "image/hex_line_parser.h"

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

bool ReadHexField(std::string_view line, std::size_t position, int digits, std::uint32_t& value) {
  // Position is 1-based: position 1 with 2 digits reads line[0..1]. Position 0 is refused.
  if (position == 0 || position - 1 + digits > line.size()) return false;
  std::uint32_t result = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = HexDigit(line[position - 1 + i]);
    if (digit < 0) return false;
    result = (result << 4) | static_cast<std::uint32_t>(digit);
  }
  value = result;
  return true;
}
