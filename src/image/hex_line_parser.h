#pragma once
// The per-read state of the HEX reader and the parsers of one record line.
// Internal to the image layer.

#include <cstdint>
#include <string_view>

#include "image/hex_file.h"

struct THexLineParser {
  // Results of ParseIntelLine / ParseSRecordLine besides a positive error code.
  static constexpr int kContinue = 0;
  static constexpr int kEndRecord = -1;

  explicit THexLineParser(THexFile& image) : image(image) {}

  int ParseIntelLine(std::string_view line);
  int ParseSRecordLine(std::string_view line);

  // Positive error code: `high` is a 1-based character position or a class.
  int Error(int high) const;
  int EndOfFile();

  THexFile& image;
  std::uint32_t line = 0;
  // Intel HEX
  std::uint64_t extendedBase = 0;
  bool segmentMode = false;
  // S-records: data records since the last S0
  std::uint32_t dataRecords = 0;
  std::uint8_t record[256] = {};
};

// Reads `digits` hexadecimal digits starting at the 1-based `position` of
// `line`. False when the field does not lie wholly within the line or holds a
// character that is not a hex digit.
bool ReadHexField(std::string_view line, std::size_t position, int digits, std::uint32_t& value);
