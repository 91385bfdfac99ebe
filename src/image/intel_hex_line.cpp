// One Intel HEX record line: ":" count(2) address(4) type(2) data(2 x count)
// checksum(2); anything after the checksum is ignored.

#include "image/hex_line_parser.h"

namespace {
// Positions count from 1, with the colon in column 1; the same number is what Error reports for a
// bad field.
constexpr std::size_t kCountPos = 2;
constexpr std::size_t kAddressPos = 4;
constexpr std::size_t kTypePos = 8;
constexpr std::size_t kDataPos = 10;

enum : std::uint32_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtendedSegment = 0x02,
  kStartSegment = 0x03,
  kExtendedLinear = 0x04,
};
}  // namespace

int THexLineParser::ParseIntelLine(std::string_view text) {
  if (text.empty() || text[0] != ':') return Error(1);
  std::uint32_t count = 0, address = 0, type = 0, checksum = 0;
  if (!ReadHexField(text, kCountPos, 2, count)) return Error(kCountPos);
  if (!ReadHexField(text, kAddressPos, 4, address)) return Error(kAddressPos);
  if (!ReadHexField(text, kTypePos, 2, type)) return Error(kTypePos);
  // All bytes of count, address, type and data plus the checksum must add to 0 modulo 256. For
  // example ":0100000041BE" sums 01+00+00+00+41 = 0x42, and 0x42 + 0xBE = 0x100.
  std::uint32_t sum = count + (address >> 8) + (address & 0xFF) + type;
  for (std::uint32_t k = 0; k < count; ++k) {
    std::uint32_t byte = 0;
    if (!ReadHexField(text, kDataPos + 2 * k, 2, byte)) return Error(static_cast<int>(kDataPos + 2 * k));
    record[k] = static_cast<std::uint8_t>(byte);
    sum += byte;
  }
  // For example, count 0x10 puts the checksum at column 10 + 32 = 42.
  const std::size_t checksumPos = kDataPos + 2 * count;
  if (!ReadHexField(text, checksumPos, 2, checksum)) return Error(static_cast<int>(checksumPos));
  if (((sum + checksum) & 0xFF) != 0) return Error(THexFile::kParseChecksum);

  switch (type) {
    case kData: {
      // Once the extended base reaches extendedLimit, the record's bytes are not stored but passed
      // to NoteOutside.
      if (image.extendedLimit <= extendedBase) {
        image.NoteOutside(extendedBase + address, count);
        return kContinue;
      }
      for (std::uint32_t k = 0; k < count; ++k) {
        // In segment mode the address plus index wraps within 64 KiB above the base; in linear
        // mode it simply adds. With base 0x10000, address 0xFFFF and k = 1, segment mode gives
        // 0x10000 and linear mode 0x20000.
        const std::uint64_t offset =
            segmentMode ? extendedBase + ((address + k) & 0xFFFF) : extendedBase + address + k;
        if (offset >= image.size) return Error(THexFile::kParseAddressOverflow);
        image.data[offset] = record[k];
      }
      return kContinue;
    }
    case kEndOfFile:
      return EndOfFile();
    case kExtendedSegment:
    case kExtendedLinear:
      // The base sits in the first two data bytes; a shorter record has none.
      if (count < 2) return Error(kCountPos);
      segmentMode = type == kExtendedSegment;
      // Data bytes 12 34 give a segment base of 0x12340 (times 16) or a linear base of 0x12340000
      // (times 65536).
      extendedBase = (std::uint64_t{record[0]} * 256 + record[1]) * (segmentMode ? 16 : 65536);
      return kContinue;
    case kStartSegment:
      // A start segment address record is checked, then ignored.
      return kContinue;
    default:
      return Error(THexFile::kParseUnknownType);
  }
}
