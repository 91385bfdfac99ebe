#pragma once
// Small Intel HEX texts for the builder tests.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string IntelHexRecord(int type, uint16_t address, const std::vector<uint8_t>& data) {
  char text[600];
  int at = std::snprintf(text, sizeof(text), ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  unsigned sum = data.size() + (address >> 8) + (address & 0xFF) + type;
  for (uint8_t b : data) {
    at += std::snprintf(text + at, sizeof(text) - at, "%02X", b);
    sum += b;
  }
  std::snprintf(text + at, sizeof(text) - at, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return text;
}

// `records` data records of 16 bytes from `start` (below 64 KiB), then the end record.
inline std::string IntelHexText(uint16_t start, int records) {
  std::string text;
  for (int i = 0; i < records; ++i) {
    std::vector<uint8_t> data(16);
    for (int k = 0; k < 16; ++k) data[k] = static_cast<uint8_t>(i * 16 + k);
    text += IntelHexRecord(0, static_cast<uint16_t>(start + i * 16), data);
  }
  return text + IntelHexRecord(1, 0, {});
}
