#include "link/line_rate.h"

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
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  if (!text.empty() && *end == 0 && errno == 0 && value > 0 && value <= 100000000 &&
      SpeedCodeOfBaud(static_cast<int>(value)) >= 0) {
    baud = static_cast<int>(value);
    return true;
  }
  problem = "line rate '" + text.substr(0, 32) + "' is not one the units know; use one of " + LineRateChoices();
  return false;
}

bool RateMatches(int applied, int asked) {
  if (applied <= 0 || asked <= 0) return false;
  const long long diff = static_cast<long long>(applied) - asked;
  return (diff < 0 ? -diff : diff) * 50 <= asked;
}
