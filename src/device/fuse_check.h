#pragma once
// What the fuse and configuration bytes of a unit say: whether its code
// protection is on (`locked`) and which settings are wrong for an ignition
// unit (`fuseErrors`; any bit blocks programming).

#include <cstdint>

#include "link/device_head.h"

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

// Bytes of the fuse reply each family keeps.
int FuseBytesKept(int family);

// Keeps the family's share of a fuse reply in fuseBytes (the rest zeroed, so
// that a short reply never mixes with an earlier unit's bytes) and decodes it.
void ApplyFuseReply(TDeviceHead& head, const uint8_t* reply, int length);

// Sets locked and fuseErrors from fuseBytes, family, procCode, bootPages and
// commandSetLevel. Level 0 units have no fuse reading: locked 1, no errors.
void DecodeFuses(TDeviceHead& head);

// The SAMC user-row findings of a processor 0xA0.
uint8_t SamcFuseErrors(uint64_t userRow, int bootPages);
