#pragma once
// What a unit can address, decided before anything is sent to it, so that a
// front end refuses an address the bootloader would silently cut (an ST to
// 0x10005 on a unit with 16-bit addresses lands on address 5) and an EEPROM
// range that holds nothing of the unit's EEPROM. Pure functions of the head
// record and the memory table, for every front end.

#include <cstdint>

#include "core/device_head.h"
#include "link/memory_table.h"
#include "link/zek_protocol.h"

// Bytes of an address in the unit's SET_ADR: 4 on SH-2, 3 on units with
// 64 KiB of flash or more, 2 otherwise.
int SetAddressWidth(const TDeviceHead& head);

// What the link's frames need of the unit: its address width and whether its
// first page holds the jump into the bootloader.
TFrameShape FrameShapeOf(const TDeviceHead& head);

// One past the highest address SET_ADR carries.
std::uint64_t AddressSpaceEnd(const TDeviceHead& head);

bool UnitCanAddress(const TDeviceHead& head, long long address);

enum class TByteAccessVerdict {
  Ok,
  NotOffered,   // the memory table offers no single-byte LD/ST on this unit
  Unreachable,  // beyond what the unit's SET_ADR carries
};

// Whether one byte at `address` may be loaded or stored: the window offers
// LD/ST by the same table.
TByteAccessVerdict DecideByteAccess(const TDeviceHead& head, const TMemoryTable& table, long long address);

enum class TEeRangeVerdict {
  Ok,
  Reversed,      // the end lies before the start: an empty range
  NoTransfer,    // the unit offers no EEPROM transfer
  NoTwiRegisters,  // a TWI EEPROM on a processor whose TWI registers are not known
  StartBeyond,   // the start lies at or beyond the end of the unit's EEPROM
};

struct TEeRange {
  TEeRangeVerdict verdict = TEeRangeVerdict::Ok;
  int start = 0;
  int length = 0;  // from..to inclusive, cut at the end of the EEPROM
  int eeSize = 0;  // the unit's EEPROM, for the message
};

// The EEPROM range from..to (inclusive) of a read or a write: the same rule
// both ways, the part beyond the EEPROM cut off.
TEeRange DecideEeRange(const TMemoryTable& table, long long from, long long to);
