#include "archive/qaven_record.h"

#include <cstring>

namespace {

// The first byte of the counting run is read through a volatile so that the
// compiler cannot fold the whole marker into one constant in the program file.
volatile uint8_t markerRunStart = 0x21;

void PutLe(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLe(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

uint64_t QAVEN_FILE::StoredLength() const {
  if (IsDirectory()) return static_cast<uint64_t>(children.size()) * kQavenRecordSize;
  return packedSize != 0 ? packedSize : size;
}

void QAVEN_FILE::SetName(const char* text) {
  std::memset(name, 0, sizeof(name));
  if (text) std::memcpy(name, text, strnlen(text, kQavenNameMax));
}

void AssembleQavenMarker(uint8_t out[kQavenMarkerSize]) {
  static const char kText[] = "##QAVEN_HEADER##";
  std::memcpy(out, kText, 16);
  uint8_t value = markerRunStart;
  for (int i = 16; i < 30; ++i) out[i] = value++;
  out[30] = 0x3A;
  out[31] = 0x3E;
}

void EncodeQavenRecord(const QAVEN_FILE& entry, uint8_t out[kQavenRecordSize]) {
  std::memset(out, 0, kQavenRecordSize);
  std::memcpy(out, entry.name, strnlen(entry.name, kQavenNameMax));
  PutLe(out + 53, entry.offset, 4);
  PutLe(out + 57, entry.size, 4);
  PutLe(out + 61, entry.packedSize, 4);
  PutLe(out + 65, entry.time, 8);
  PutLe(out + 73, entry.flags, 2);
  // Bytes 75-78 carry no information; they stay 0.
}

void DecodeQavenRecord(const uint8_t in[kQavenRecordSize], QAVEN_FILE& entry) {
  std::memcpy(entry.name, in, kQavenNameSize);
  entry.name[kQavenNameMax] = 0;
  // Whatever follows the first NUL is not part of the name.
  size_t length = std::strlen(entry.name);
  std::memset(entry.name + length, 0, kQavenNameSize - length);
  entry.offset = static_cast<uint32_t>(GetLe(in + 53, 4));
  entry.size = static_cast<uint32_t>(GetLe(in + 57, 4));
  entry.packedSize = static_cast<uint32_t>(GetLe(in + 61, 4));
  entry.time = GetLe(in + 65, 8);
  entry.flags = static_cast<uint16_t>(GetLe(in + 73, 2));
}
