/*
 * Checks a SAMC user row field by field, each finding setting a fuseErrors bit; several findings
 * share one bit.
 */
#include "device/fuse_bits.h"

namespace {

int BootProtectSize(int field) { return field == 7 ? 0 : 0x8000 >> field; }

int EepromSize(int field) { return field == 7 ? 0 : 0x4000 >> field; }

}  // namespace

uint8_t SamcFuseErrors(uint64_t row, int bootPages) {
  uint8_t errors = 0;
  // The boot-protect field halves 0x8000 per step, with 7 meaning none. It must equal 256 bytes
  // per boot page, so bootPages 128 needs field 0.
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
