// One Motorola S-record line: "S" type(1) count(2) address(4, 6 or 8)
// data(2 x (count - 1 - address bytes)) checksum(2). Only the type character
// is examined of the first two; anything after the checksum is ignored.

#include <algorithm>

#include "image/hex_line_parser.h"

namespace {
constexpr std::size_t kTypePos = 2;
constexpr std::size_t kCountPos = 3;
constexpr std::size_t kAddressPos = 5;

// Address length in bytes, 0 for a type that is not accepted.
std::uint32_t AddressBytes(char type) {
  switch (type) {
    case '0': case '1': case '5': case '9': return 2;
    case '2': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
  }
}
}  // namespace

int THexLineParser::ParseSRecordLine(std::string_view text) {
  if (text.size() < kTypePos) return Error(kTypePos);
  const char type = text[kTypePos - 1];
  const std::uint32_t addressBytes = AddressBytes(type);
  if (addressBytes == 0) return Error(kTypePos);
  std::uint32_t count = 0, address = 0, checksum = 0;
  if (!ReadHexField(text, kCountPos, 2, count)) return Error(kCountPos);
  // The count covers address, data and checksum; less than that has no room.
  if (count < addressBytes + 1) return Error(kCountPos);
  if (!ReadHexField(text, kAddressPos, static_cast<int>(2 * addressBytes), address)) return Error(kAddressPos);
  std::uint32_t sum = count;
  for (std::uint32_t a = address, i = 0; i < addressBytes; ++i, a >>= 8) sum += a & 0xFF;
  const std::uint32_t dataCount = count - 1 - addressBytes;
  const std::size_t dataPos = kAddressPos + 2 * addressBytes;
  for (std::uint32_t k = 0; k < dataCount; ++k) {
    std::uint32_t byte = 0;
    if (!ReadHexField(text, dataPos + 2 * k, 2, byte)) return Error(static_cast<int>(dataPos + 2 * k));
    record[k] = static_cast<std::uint8_t>(byte);
    sum += byte;
  }
  const std::size_t checksumPos = dataPos + 2 * dataCount;
  if (!ReadHexField(text, checksumPos, 2, checksum)) return Error(static_cast<int>(checksumPos));
  if (((sum + checksum) & 0xFF) != 0xFF) return Error(THexFile::kParseChecksum);

  switch (type) {
    case '0':
      std::copy(record, record + dataCount, image.header);
      dataRecords = 0;
      return kContinue;
    case '1': case '2': case '3':
      ++dataRecords;
      for (std::uint32_t k = 0; k < dataCount; ++k) {
        const std::uint64_t offset = std::uint64_t{address} + k;
        if (offset >= image.size) return Error(THexFile::kParseAddressOverflow);
        image.data[offset] = record[k];
      }
      return kContinue;
    case '5':
      return address == dataRecords ? kContinue : Error(THexFile::kParseCountMismatch);
    default:  // 7, 8, 9
      return EndOfFile();
  }
}
