#pragma once
// What the fuse and configuration bytes of a unit say: whether its code
// protection is on (`locked`) and which settings are wrong for an ignition
// unit (`fuseErrors`; any bit blocks programming). Each family decodes its
// own bytes (unit_family.h); these pick the family from the head.

#include <cstdint>

#include "device/fuse_bits.h"
#include "core/device_head.h"

// Bytes of the fuse reply each family keeps.
int FuseBytesKept(int family);

// Keeps the family's share of a fuse reply in fuseBytes (the rest zeroed, so
// that a short reply never mixes with an earlier unit's bytes) and decodes it.
void ApplyFuseReply(TDeviceHead& head, const uint8_t* reply, int length);

// Sets locked and fuseErrors from fuseBytes, family, procCode, bootPages and
// commandSetLevel. Level 0 units have no fuse reading: locked 1, no errors.
void DecodeFuses(TDeviceHead& head);
