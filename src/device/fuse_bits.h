#pragma once
// The findings about a unit's fuse bytes that block programming (fuseErrors),
// and the SAMC user row's rules, which need nothing but the bytes.

#include <cstdint>

// fuseErrors bits; 0x03 are the ones reported as "Fuse JTAG or BOD error".
enum : int {
  FUSE_ERR_BIT0 = 0x01,
  FUSE_ERR_BIT1 = 0x02,
  FUSE_ERR_BOOT_SIZE = 0x04,
  FUSE_ERR_EEPROM_SIZE = 0x08,
  FUSE_ERR_BIT4 = 0x10,
  FUSE_ERR_REGION_LOCK = 0x20,
  FUSE_ERR_BOD = 0x80,
};

// The SAMC user-row findings of a processor 0xA0.
uint8_t SamcFuseErrors(uint64_t userRow, int bootPages);
