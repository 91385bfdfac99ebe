#pragma once
// Which processor a unit has and its flash page size, from the type byte the
// bootloader reports (AVR: the processor code of the boot head; other
// families: the type byte of the hardware answer with subtype and device id).

#include <cstdint>

#include "core/device_head.h"

constexpr int PAGE_SIZE_UNKNOWN = -1;

// Sets procName and pageSize (PAGE_SIZE_UNKNOWN where the page probe must
// find it) from the type byte, the head's family, procSubtype and deviceId.
void IdentifyProcessor(TDeviceHead& head, uint8_t type);
