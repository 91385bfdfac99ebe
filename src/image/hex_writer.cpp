// Writing the image as Intel HEX: rows of 16 bytes, rows of only 0xFF left
// out, whole rows inside a run of rows with data, extended segment addressing.

#include <cstring>
#include <string>

#include "image/hex_file.h"
#include "image/whole_file.h"

namespace {
constexpr std::uint32_t kRow = 16;
constexpr std::uint32_t kNoSegment = 0xFFFFFFFF;
constexpr std::uint32_t kMaxSegmentBase = 0xFFFF0;

// Offset of the row's first byte other than 0xFF, or -1 for an empty row.
int FirstUsed(const std::uint8_t* row, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i)
    if (row[i] != 0xFF) return static_cast<int>(i);
  return -1;
}

int LastUsed(const std::uint8_t* row, std::uint32_t length) {
  for (std::uint32_t i = length; i-- > 0;)
    if (row[i] != 0xFF) return static_cast<int>(i);
  return -1;
}

// Appends ":" + the record's bytes in upper-case hex + the checksum + CR LF.
void AppendRecord(std::string& out, std::uint32_t address, std::uint8_t type, const std::uint8_t* bytes,
                  std::uint32_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  auto put = [&](std::uint8_t b) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  };
  std::uint8_t sum = 0;
  auto field = [&](std::uint8_t b) {
    sum = static_cast<std::uint8_t>(sum + b);
    put(b);
  };
  out.push_back(':');
  field(static_cast<std::uint8_t>(count));
  field(static_cast<std::uint8_t>(address >> 8));
  field(static_cast<std::uint8_t>(address));
  field(type);
  for (std::uint32_t i = 0; i < count; ++i) field(bytes[i]);
  put(static_cast<std::uint8_t>(-sum));
  out += "\r\n";
}

// Lays the whole file out in memory; false when data lie beyond what an
// extended segment address can reach.
bool BuildHexText(const std::uint8_t* data, std::uint32_t size, std::string& out) {
  const std::uint32_t rows = static_cast<std::uint32_t>((std::uint64_t{size} + kRow - 1) / kRow);
  auto rowLength = [&](std::uint32_t r) {
    return std::uint64_t{r} * kRow + kRow <= size ? kRow : size - r * kRow;
  };
  auto rowEmpty = [&](std::uint32_t r) { return FirstUsed(data + r * kRow, rowLength(r)) < 0; };
  std::uint32_t segmentBase = kNoSegment;
  bool previousEmpty = true;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = data + r * kRow;
    const std::uint32_t length = rowLength(r);
    const int first = FirstUsed(row, length);
    if (first < 0) {
      previousEmpty = true;
      continue;
    }
    std::uint32_t end = static_cast<std::uint32_t>(LastUsed(row, length));
    if (r + 1 < rows && !rowEmpty(r + 1)) end = kRow - 1;
    if (end >= length) end = length - 1;
    const std::uint32_t start = (r == 0 || !previousEmpty) ? 0 : static_cast<std::uint32_t>(first);
    previousEmpty = false;
    const std::uint32_t recordStart = r * kRow + start;
    const std::uint32_t recordLast = r * kRow + end;
    if (segmentBase == kNoSegment || std::uint64_t{recordLast} > std::uint64_t{segmentBase} + 0xFFFF) {
      segmentBase = recordStart & ~(kRow - 1);
      if (segmentBase > kMaxSegmentBase) return false;
      const std::uint8_t segment[2] = {static_cast<std::uint8_t>(segmentBase >> 12),
                                       static_cast<std::uint8_t>(segmentBase >> 4)};
      AppendRecord(out, 0, 0x02, segment, 2);
    }
    AppendRecord(out, recordStart - segmentBase, 0x00, data + recordStart, end - start + 1);
  }
  out += ":00000001FF\r\n";
  return true;
}
}  // namespace

int THexFile::StoreHex(const std::filesystem::path& path) {
  // Room for a full image up to the segment reach: about 45 characters a row.
  std::string text;
  text.reserve(std::size_t{size < kMaxSegmentBase ? size : kMaxSegmentBase} / kRow * 45 + 64);
  if (!BuildHexText(data.get(), data ? size : 0, text)) {
    SetError("StoreHex: Address space overflow !");
    return 1;
  }
  // A failed store leaves the previous file of that name as it was and no
  // half-written file under it; the second line tells the operator where and
  // why.
  CWholeFile file;
  if (file.Open(path) != TWholeFileResult::kDone) {
    SetError("StoreHex: Can't create file !\n%s", file.Reason().c_str());
    return 1;
  }
  if (!file.Write(text.data(), text.size()) || file.Commit() != TWholeFileResult::kDone) {
    SetError("StoreHex: error writing to hex file !\n%s", file.Reason().c_str());
    return 1;
  }
  return 0;
}
