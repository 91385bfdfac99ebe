/*
 * Fills a device head's procName and pageSize from the bootloader's type byte. IdentifyProcessor
 * splits the byte into ranges and hands each range to one vendor routine, which matches the code,
 * the head's family and procSubtype. Every outcome goes through snprintf, so procName is always
 * cut to its buffer and terminated. A type or family that does not match gets PAGE_SIZE_UNKNOWN,
 * while a matching family with an unknown subtype keeps that family's fixed page size.
 */
#include "device/processor_table.h"

#include <cstdio>

namespace {

// One AVR processor code with its display name and flash page size in bytes.
struct TAvrRow {
  uint8_t code;
  const char* name;
  int pageSize;
};

// Codes with bit 3 set (0x0E, 0x0F, 0x1E, 0x1F, 0x2F) name the same chip as without it.
const TAvrRow kAvrProcessors[] = {
    {0x02, "(Atmel) ATtiny828", 64},   {0x03, "(Atmel) ATMega8", 64},      {0x04, "(Atmel) ATMega16", 128},
    {0x05, "(Atmel) ATMega32", 128},   {0x06, "(Atmel) ATMega64", 256},    {0x0E, "(Atmel) ATMega64", 256},
    {0x07, "(Atmel) ATMega128", 256},  {0x0F, "(Atmel) ATMega128", 256},   {0x15, "(Atmel) ATMega328", 128},
    {0x16, "(Atmel) AT90CAN64", 256},  {0x1E, "(Atmel) AT90CAN64", 256},   {0x17, "(Atmel) AT90CAN128", 256},
    {0x1F, "(Atmel) AT90CAN128", 256}, {0x19, "(Atmel) ATMega328PB", 128}, {0x27, "(Atmel) ATMega1284", 256},
    {0x2F, "(Atmel) ATMega1284", 256},
};

struct TSubtypeRow {
  uint8_t subtype;
  const char* name;  // may hold one %04x for the device id
};

// Matched on the head's procSubtype; every entry found here gets a page size of 128.
const TSubtypeRow kDspicProcessors[] = {
    {0x02, "(Microchip) dsPIC30F2010 (iddev:0x%04x)"},
    {0x14, "(Microchip) dsPIC30F3011 (iddev:0x%04x)"},
    {0x24, "(Microchip) dsPIC30F4011 (iddev:0x%04x)"},
};

void SetProcessor(TDeviceHead& head, const char* name, int pageSize) {
  std::snprintf(head.procName, sizeof head.procName, "%s", name);
  head.pageSize = pageSize;
}

void IdentifyAtmel(TDeviceHead& head, uint8_t type) {
  // Exact match on the code, and the first row wins. A code not in the table, 0x01 for example,
  // gives unknown Atmel with PAGE_SIZE_UNKNOWN.
  for (const TAvrRow& row : kAvrProcessors)
    if (row.code == type) return SetProcessor(head, row.name, row.pageSize);
  SetProcessor(head, "unknown Atmel", PAGE_SIZE_UNKNOWN);
}

void IdentifyMicrochip(TDeviceHead& head, uint8_t type) {
  // Of the range 0x60 to 0x7F, only 0x72 is known, and only for a head whose family is
  // FAMILY_DSPIC.
  if (type != 0x72) return SetProcessor(head, "unknown Microchip", PAGE_SIZE_UNKNOWN);
  if (head.family != FAMILY_DSPIC) return SetProcessor(head, "unknown Microchip dsPIC", PAGE_SIZE_UNKNOWN);
  for (const TSubtypeRow& row : kDspicProcessors) {
    if (row.subtype == head.procSubtype) {
      std::snprintf(head.procName, sizeof head.procName, row.name, head.deviceId);
      head.pageSize = 128;
      return;
    }
  }
  SetProcessor(head, "unknown Microchip dsPIC", 128);
}

void IdentifyRenesas(TDeviceHead& head, uint8_t type) {
  if (type != 0x82) return SetProcessor(head, "unknown Renesas", PAGE_SIZE_UNKNOWN);
  if (head.family != FAMILY_SH2) return SetProcessor(head, "unknown Rebesas SH-2", PAGE_SIZE_UNKNOWN);
  if (head.procSubtype == 0x47) return SetProcessor(head, "(Renesas SH-2) sh7047", 128);
  SetProcessor(head, "unknown Rebesas SH-2", 128);
}

void IdentifySamc(TDeviceHead& head, uint8_t type) {
  if (type != 0xA0) return SetProcessor(head, "unknown SAMC", PAGE_SIZE_UNKNOWN);
  if (head.family != FAMILY_SAMC) return SetProcessor(head, "unknown SAMC21", PAGE_SIZE_UNKNOWN);
  if (head.procSubtype == 0x17) return SetProcessor(head, "(ARM Cortex M0+) ATSAMC21G18", 256);
  SetProcessor(head, "unknown SAMC21", 256);
}

}  // namespace

void IdentifyProcessor(TDeviceHead& head, uint8_t type) {
  // The tests run in ascending order, so each one bounds its range from above. For example, 0x90
  // fails the first two tests and goes to IdentifyRenesas, and anything from 0xB0 up is unknown.
  if (type < 0x60) return IdentifyAtmel(head, type);
  if (type < 0x80) return IdentifyMicrochip(head, type);
  if (type < 0xA0) return IdentifyRenesas(head, type);
  if (type < 0xB0) return IdentifySamc(head, type);
  SetProcessor(head, "unknown processor", PAGE_SIZE_UNKNOWN);
}
