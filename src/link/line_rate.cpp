/*
 * Maps the speed table's rates to their speed codes, reads a rate written as text, and decides
 * whether a rate a driver applied is close enough to the one asked for.
 */
#include "link/line_rate.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

int SpeedCodeOfBaud(int baud) {
  switch (baud) {
    case 57600: return 0;
    case 115200: return 1;
    case 250000: return 2;
    case 500000: return 3;
    case 1000000: return 4;
    case 345500: return 34;
    case 691000: return 69;
    default: return -1;
  }
}

const char* LineRateChoices() { return "57600, 115200, 250000, 345500, 500000, 691000, 1000000"; }

bool ParseLineRate(const std::string& text, int& baud, std::string& problem) {
  // Written as every number of the program: decimal or 0x-hexadecimal, no
  // sign and no space on either side.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* begin = text.c_str() + (hex ? 2 : 0);
  char* end = nullptr;
  errno = 0;
  // An empty text leaves `begin` on the terminator, so no digit comes first and the value stays
  // -1, which is refused.
  const unsigned char first = static_cast<unsigned char>(*begin);
  const bool digitFirst = hex ? std::isxdigit(first) != 0 : std::isdigit(first) != 0;
  const long value = digitFirst ? std::strtol(begin, &end, hex ? 16 : 10) : -1;
  // The upper bound keeps the cast to int in range before the table lookup.
  if (value > 0 && *end == 0 && errno == 0 && value <= 100000000 && SpeedCodeOfBaud(static_cast<int>(value)) >= 0) {
    baud = static_cast<int>(value);
    return true;
  }
  // Only the first 32 characters are echoed back.
  problem = "line rate '" + text.substr(0, 32) + "' is not one the units know; use one of " + LineRateChoices();
  return false;
}

bool RateMatches(int applied, int asked) {
  if (applied <= 0 || asked <= 0) return false;
  const long long diff = static_cast<long long>(applied) - asked;
  // Allows 2 %: asked 115200 and applied 115384 gives a difference of 184, and 184 * 50 = 9200 is
  // within 115200, so it matches.
  return (diff < 0 ? -diff : diff) * 50 <= asked;
}
