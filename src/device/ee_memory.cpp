/*
 * Fills a channel's memory table. First comes the processor id; its TWI registers are then looked
 * up by that id. The EEPROM's kind, size and access follow from the hardware key and the command
 * set. The remaining helpers only read that table, for the window and the CLI, or format its EE
 * text.
 */
#include "device/ee_memory.h"

#include <cstdint>
#include <cstdio>

#include "device/family/family_traits.h"
#include "device/hw_table.h"

namespace {

// One row serves up to two processor ids; a chip with one id lists it twice.
struct TTwiRow {
  int processorIds[2];
  TTwiRegisters registers;
};

// Rows are searched in order, and the first row holding the id gives the registers.
const TTwiRow kTwiRows[] = {
    {{0x04, 0x05}, {0x35, 0x20, 0x23, 0x56}},
    {{0x06, 0x07}, {0x35, 0x70, 0x73, 0x74}},
    {{0x15, 0x27}, {0x28, 0xB8, 0xBB, 0xBC}},
    {{0x16, 0x17}, {0x2B, 0xB8, 0xBB, 0xBC}},
    // The ATmega328PB keeps PORTC and its first TWI at the ATmega328's addresses.
    {{0x19, 0x19}, {0x28, 0xB8, 0xBB, 0xBC}},
};

// The codes with bit 3 set (0x0E, 0x0F, 0x1E, 0x1F, 0x2F) name the same chip
// as without it, and so the same registers.
int SameChipCode(int processorId) {
  // For example, 0x0E becomes 0x06 and is found in the row of 0x06; all other codes pass
  // unchanged.
  switch (processorId) {
    case 0x0E:
    case 0x0F:
    case 0x1E:
    case 0x1F:
    case 0x2F: return processorId & ~0x08;
    default: return processorId;
  }
}

struct TEeRow {
  // The 0 ends a list only when fewer than 17 keys are used.
  uint16_t keys[17];  // 0-terminated
  int kind, size, access;
};

const TEeRow kTwiKeys[] = {
    {{0x0048, 0x0085, 0x0086, 0x0099, 0x0105, 0x1077, 0x1080, 0x1088, 0x1093, 0x1104, 0x4043, 0x408A, 0x4183, 0x4283,
      0x4383, 0x4483, 0x4583},
     EE_KIND_TWI_PORT03, 0x4000, 3},
    {{0x0109, 0x0110, 0x0111, 0x1094, 0x1095}, EE_KIND_TWI_PORT30, 0x4000, 3},
    {{0x4069, 0x4083, 0x4084, 0x4089, 0x5308}, EE_KIND_TWI_PORT03_B, 0x4000, 3},
};

bool Listed(const uint16_t* keys, int count, uint16_t key) {
  // The count stops the scan in a full row, which has no terminating 0.
  for (int i = 0; i < count && keys[i] != 0; ++i)
    if (keys[i] == key) return true;
  return false;
}

void SetEe(TMemoryTable& table, int kind, int size, int access) {
  table.eeKind = kind;
  table.eeSize = size;
  table.eeAccess = access;
}

// A key found in no list leaves the zeros set by EvaluateMemory, so no EEPROM is offered. The TWI
// lists are checked first, then the SPI keys, then 0x7000 (only with REV), then 0x6002.
void LookUpKey(const TDeviceHead& head, TMemoryTable& table) {
  const uint16_t key = head.hwKey;
  // A negative level counts as no REV.
  const bool rev = head.commandSetLevel >= 0 && (head.commandSetLevel & LEVEL_REV) != 0;
  for (const TEeRow& row : kTwiKeys) {
    if (Listed(row.keys, 17, key)) return SetEe(table, row.kind, row.size, row.access);
  }
  const uint16_t spiKeys[] = {0x5306, 0x5307, 0x5309, 0x5310};
  if (Listed(spiKeys, 4, key)) {
    // With REV, the bootloader reaches these keys' EEPROM itself instead of through SPI.
    if (rev) return SetEe(table, EE_KIND_DIRECT, 0x8000, 3);
    return SetEe(table, EE_KIND_SPI, 0x8000, EE_ACCESS_BYTES);
  }
  if (key == 0x7000 && rev) return SetEe(table, EE_KIND_DIRECT, 0x8000, 3);
  // No EEPROM, but single-byte access stays offered.
  if (key == 0x6002) return SetEe(table, EE_KIND_NONE, 0, EE_ACCESS_BYTES);
}

}  // namespace

// When no row matches, *registers is left untouched.
bool FindTwiRegisters(int processorId, TTwiRegisters* registers) {
  processorId = SameChipCode(processorId);
  for (const TTwiRow& row : kTwiRows) {
    if (row.processorIds[0] == processorId || row.processorIds[1] == processorId) {
      *registers = row.registers;
      return true;
    }
  }
  return false;
}

int EvaluateMemory(const TDeviceHead& head, bool connected, TMemoryTable& table) {
  // Zeroed first, so every early return offers nothing.
  table.eeAccess = table.eeKind = table.eeSize = 0;
  if (!connected || head.tableState != TABLE_VALID) return 0;
  if (head.firmwareState != FIRMWARE_CORRECT && head.firmwareState != FIRMWARE_EMPTY) return 0;
  // With subtypes the id is code × 256 + subtype: code 0x12 with subtype 0x03 gives 0x1203.
  table.processorId = TraitsOf(head.family).hasProcessorSubtype ? head.procCode * 256 + head.procSubtype : head.procCode;
  // Reset so that registers from an earlier unit do not remain when the lookup fails.
  table.twi = TTwiRegisters{};
  table.twiKnown = FindTwiRegisters(table.processorId, &table.twi);
  LookUpKey(head, table);
  // The BIN limit equals the EE size, and is 0 when there is no EEPROM.
  table.binLengthLimit = table.eeSize;
  return table.eeAccess;
}

bool OffersByteAccess(const TMemoryTable& table) { return (table.eeAccess & EE_ACCESS_BYTES) != 0; }

bool OffersEeTransfer(const TMemoryTable& table) {
  return (table.eeAccess & EE_ACCESS_TRANSFER) != 0 && (!IsTwiKind(table.eeKind) || table.twiKnown);
}

// Only EE_KIND_TWI_PORT30 gives 0x30; any other kind gives 0x03.
int TwiPortValue(int eeKind) { return eeKind == EE_KIND_TWI_PORT30 ? 0x30 : 0x03; }

bool IsTwiKind(int eeKind) {
  return eeKind == EE_KIND_TWI_PORT03 || eeKind == EE_KIND_TWI_PORT30 || eeKind == EE_KIND_TWI_PORT03_B;
}

std::string FormatEeInfo(int eeKind, int eeSize) {
  char text[48];
  // Integer division: 0x4000 shows 16 and 0x8000 shows 32, while sizes below 1024 show 0.
  const int kilobytes = eeSize / 1024;
  switch (eeKind) {
    case EE_KIND_TWI_PORT03:
    case EE_KIND_TWI_PORT30: std::snprintf(text, sizeof text, "EE:%ikB (TWI)", kilobytes); break;
    case EE_KIND_SPI: std::snprintf(text, sizeof text, "EE:%ikB (SPI)", kilobytes); break;
    case EE_KIND_DIRECT: std::snprintf(text, sizeof text, "EE:%ikB (direct)", kilobytes); break;
    default: std::snprintf(text, sizeof text, "EE:%ikB (unkn.)", kilobytes); break;
  }
  return text;
}
