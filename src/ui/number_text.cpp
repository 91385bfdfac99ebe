/*
 * Turns an operator's typed number into a 32-bit value digit by digit, reading at most 99
 * characters. Digits read before an "x" or "b" stay in the value, so "12x1" gives 12 * 16 + 1 =
 * 193.
 */
#include "ui/number_text.h"

namespace {

constexpr size_t kLongestText = 99;

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

int32_t ParseNumber(const std::string& text) {
  uint32_t base = 10;
  uint32_t value = 0;  // unsigned: a long text wraps as the 32-bit value does instead of overflowing
  const size_t n = text.size() < kLongestText ? text.size() : kLongestText;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == 'x') {
      base = 16;
      continue;
    }
    // In hex, "b" is a digit and no switch, so "0x1b" gives 27.
    if (c == 'b' && base == 10) {
      base = 2;
      continue;
    }
    const int digit = DigitValue(c);
    // Characters that are not digits of the current base are skipped, so in decimal "1a9" gives
    // 19.
    if (digit < 0 || static_cast<uint32_t>(digit) >= base) continue;
    value = value * base + static_cast<uint32_t>(digit);
  }
  return static_cast<int32_t>(value);
}
