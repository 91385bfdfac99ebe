#include "device/station_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/config_dir.h"

namespace {

constexpr int kKeywordValue = 250;
constexpr int kOutOfRangeValue = 251;

// The number right after "PC", read as "%i" reads it; out-of-range values and
// overflow become 251.
bool StationAfterPc(const char* text, int* value) {
  char* end = nullptr;
  const long number = std::strtol(text, &end, 0);
  if (end == text) return false;
  *value = (number <= 0 || number >= kKeywordValue) ? kOutOfRangeValue : static_cast<int>(number);
  return true;
}

}  // namespace

std::filesystem::path StationFilePath() { return ConfigDirectory() / "test_tavrel.txt"; }

// The station number in the lines of an open file.
static uint8_t StationNumberOf(FILE* file) {
  int value = 0;
  char line[255];
  while (std::fgets(line, sizeof line, file)) {
    size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    // A file written on the service PCs ends its lines with CR LF.
    if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
    if (std::strcmp(line, "LAMP_QUIVER") == 0 && value == 0) value = kKeywordValue;
    if (const char* pc = std::strstr(line, "PC")) {
      int number = 0;
      if (StationAfterPc(pc + 2, &number)) value = number;
    }
  }
  return static_cast<uint8_t>(value & 0xFF);
}

uint8_t ReadStationNumberFrom(const std::filesystem::path& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return 0;
  const uint8_t value = StationNumberOf(file);
  std::fclose(file);
  return value;
}

uint8_t StationNumberOfText(const char* text, size_t length) {
  if (length == 0) return 0;
  FILE* file = fmemopen(const_cast<char*>(text), length, "r");
  if (!file) return 0;
  const uint8_t value = StationNumberOf(file);
  std::fclose(file);
  return value;
}

uint8_t ReadStationNumber() { return ReadStationNumberFrom(StationFilePath()); }
