#include "device/fuse_check.h"

#include <algorithm>
#include <cstring>

namespace {

enum : int { AVR_LOW = 0, AVR_LOCK = 1, AVR_EXTENDED = 2, AVR_HIGH = 3 };
constexpr int kDspicConfigByte = 10;
constexpr int kSamcSecurityByte = 8;

bool IsMega8To128(uint8_t code) { return (code >= 0x03 && code <= 0x07) || code == 0x0E || code == 0x0F; }

uint8_t AvrFuseErrors(const TDeviceHead& head) {
  const uint8_t low = head.fuseBytes[AVR_LOW];
  const uint8_t extended = head.fuseBytes[AVR_EXTENDED];
  const uint8_t high = head.fuseBytes[AVR_HIGH];
  const uint8_t code = head.procCode;
  uint8_t errors = 0;
  if (!(high & 0x40)) errors |= 0x01;
  if (IsMega8To128(code)) {
    if (low & 0xC0) errors |= 0x02;
    if (high & 0x10) errors |= 0x04;
    if ((low & 0x3F) != 0x2E) errors |= 0x08;
  } else if (code == 0x15 || code == 0x19) {
    if ((extended & 7) != 4) errors |= 0x02;
    if ((high & 0xF0) != 0xD0) errors |= 0x04;
    if (code == 0x15 && low != 0xE6) errors |= 0x08;
  } else if (code == 0x16 || code == 0x17) {
    if ((extended & 0x0E) != 0x0C) errors |= 0x02;
    if ((low & 0x3F) != 0x2E) errors |= 0x0C;
  } else if (code == 0x27 || code == 0x2F) {
    if ((extended & 7) != 4) errors |= 0x02;
    if ((low & 0x3F) != 0x26 && (low & 0x3F) != 0x17) errors |= 0x0C;
  }
  return errors;
}

int BootProtectSize(int field) { return field == 7 ? 0 : 0x8000 >> field; }

int EepromSize(int field) { return field == 7 ? 0 : 0x4000 >> field; }

uint64_t SamcUserRow(const TDeviceHead& head) {
  uint64_t row = 0;
  for (int i = 7; i >= 0; --i) row = (row << 8) | head.fuseBytes[i];
  return row;
}

}  // namespace

uint8_t SamcFuseErrors(uint64_t row, int bootPages) {
  uint8_t errors = 0;
  if (BootProtectSize(static_cast<int>(row & 7)) != 256 * bootPages) errors |= FUSE_ERR_BOOT_SIZE;
  if (EepromSize(static_cast<int>((row >> 4) & 7)) != 0) errors |= FUSE_ERR_EEPROM_SIZE;
  const int bodLevel = static_cast<int>((row >> 8) & 0x3F);
  if (bodLevel < 18) errors |= 0x02;
  if (bodLevel < 24 || bodLevel > 48) errors |= FUSE_ERR_BOD;
  if (row & (1ull << 14)) errors |= 0x02;
  if (((row >> 15) & 3) != 1) errors |= 0x02;
  if (!(row & (1ull << 41))) errors |= FUSE_ERR_BOD;
  if (row & ((1ull << 26) | (1ull << 27))) errors |= 0x10;
  if ((row >> 48) != 0xFFFF) errors |= FUSE_ERR_REGION_LOCK;
  return errors;
}

int FuseBytesKept(int family) {
  switch (family) {
    case FAMILY_AVR: return 8;
    case FAMILY_DSPIC: return 16;
    case FAMILY_SH2: return 1;
    default: return 9;
  }
}

void ApplyFuseReply(TDeviceHead& head, const uint8_t* reply, int length) {
  std::memset(head.fuseBytes, 0, sizeof head.fuseBytes);
  const int kept = std::clamp(length, 0, FuseBytesKept(head.family));
  if (kept > 0) std::memcpy(head.fuseBytes, reply, static_cast<size_t>(kept));
  DecodeFuses(head);
}

void DecodeFuses(TDeviceHead& head) {
  head.locked = 1;
  head.fuseErrors = 0;
  if (head.commandSetLevel == 0) return;
  switch (head.family) {
    case FAMILY_AVR:
      head.locked = (head.fuseBytes[AVR_LOCK] & 3) == 0 ? 1 : 0;
      head.fuseErrors = AvrFuseErrors(head);
      break;
    case FAMILY_DSPIC:
      head.locked = (head.fuseBytes[kDspicConfigByte] & 0x02) == 0 ? 1 : 0;
      break;
    case FAMILY_SAMC:
      head.locked = head.fuseBytes[kSamcSecurityByte] & 1;
      if (head.procCode == 0xA0) head.fuseErrors = SamcFuseErrors(SamcUserRow(head), head.bootPages);
      break;
    default:
      break;  // SH-2: flash writing enable only, no protection to decode
  }
}
