#include "device/station_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/config_dir.h"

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

uint8_t ReadStationNumberFrom(const std::filesystem::path& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return 0;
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
  std::fclose(file);
  return static_cast<uint8_t>(value & 0xFF);
}

uint8_t ReadStationNumber() { return ReadStationNumberFrom(StationFilePath()); }
