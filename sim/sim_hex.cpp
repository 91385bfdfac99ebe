/*
 * Converts between Intel HEX text and a flat flash image. Loading parses each line into bytes and
 * checks its length and checksum, then applies data, end, segment and linear base records. Writing
 * emits 16-byte data records and inserts an extended linear address record whenever the upper 16
 * bits of the address change.
 */
#include "sim_hex.h"

#include <cstdio>
#include <fstream>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseRecord(const std::string& line, std::vector<uint8_t>& bytes) {
  // The smallest record is a colon plus five bytes (count, two address bytes, type, checksum) as
  // 10 hex digits, hence 11 characters; an odd count after the colon cannot be whole bytes.
  if (line.size() < 11 || line[0] != ':' || (line.size() - 1) % 2) return false;
  bytes.clear();
  uint8_t sum = 0;
  for (size_t i = 1; i + 1 < line.size(); i += 2) {
    const int hi = HexValue(line[i]), lo = HexValue(line[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    sum = static_cast<uint8_t>(sum + bytes.back());
  }
  // All bytes including the checksum must sum to 0 mod 256, and the count byte must match the
  // length: count plus two address bytes, type and checksum gives count + 5.
  return sum == 0 && bytes.size() == static_cast<size_t>(bytes[0]) + 5;
}

}  // namespace

int LoadHexIntoFlash(const std::string& path, std::vector<uint8_t>& flash, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return 1;
  }
  std::string line;
  std::vector<uint8_t> rec;
  uint32_t base = 0;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (!ParseRecord(line, rec)) {
      error = "bad record in line " + std::to_string(number);
      return 1;
    }
    const int n = rec[0];
    const uint32_t offset = (rec[1] << 8) | rec[2];
    switch (rec[3]) {
      case 0:
        for (int i = 0; i < n; ++i) {
          const uint32_t a = base + offset + i;
          if (a >= flash.size()) {
            error = "address beyond the unit's flash in line " + std::to_string(number);
            return 1;
          }
          flash[a] = rec[4 + i];
        }
        break;
      case 1:
        return 0;
      case 2:
        // Type 02 gives a segment base, the value times 16: 0x1000 becomes 0x10000.
        base = ((rec[4] << 8) | rec[5]) << 4;
        break;
      case 4:
        base = static_cast<uint32_t>((rec[4] << 8) | rec[5]) << 16;
        break;
      default:
        break;
    }
  }
  return 0;
}

int WriteFlashAsHex(const std::string& path, const std::vector<uint8_t>& flash) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return 1;
  uint32_t segment = 0;
  for (uint32_t a = 0; a < flash.size(); a += 16) {
    const uint32_t n = flash.size() - a < 16 ? static_cast<uint32_t>(flash.size() - a) : 16;
    bool blank = true;
    for (uint32_t i = 0; i < n; ++i) blank = blank && flash[a + i] == 0xFF;
    if (blank) continue;
    if ((a >> 16) != segment) {
      segment = a >> 16;
      // The 04 record's checksum is byte count 2 plus type 4 plus the two segment bytes, negated
      // mod 256; segment 1 gives -(2+4+0+1) = 0xF9.
      const uint8_t sum = static_cast<uint8_t>(-(2 + 4 + (segment >> 8) + (segment & 0xFF)));
      std::fprintf(out, ":02000004%04X%02X\n", segment, sum);
    }
    uint8_t sum = static_cast<uint8_t>(n + ((a >> 8) & 0xFF) + (a & 0xFF));
    std::fprintf(out, ":%02X%04X00", n, a & 0xFFFF);
    for (uint32_t i = 0; i < n; ++i) {
      std::fprintf(out, "%02X", flash[a + i]);
      sum = static_cast<uint8_t>(sum + flash[a + i]);
    }
    std::fprintf(out, "%02X\n", static_cast<uint8_t>(-sum));
  }
  std::fprintf(out, ":00000001FF\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
