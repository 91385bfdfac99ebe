#pragma once
// What the unit's EEPROM is and which manual memory operations it offers. It
// lives inside the link channel next to the head record; the device layer
// fills it from the head (EvaluateMemory) on both threads, and the EE jobs
// read the BIN length limit and the TWI registers from it.

// eeAccess bits.
enum : int { EE_ACCESS_BYTES = 1, EE_ACCESS_TRANSFER = 2 };

// eeKind values.
enum : int {
  EE_KIND_NONE = 0,
  EE_KIND_TWI_PORT03 = 1,
  EE_KIND_TWI_PORT30 = 2,
  EE_KIND_SPI = 3,
  EE_KIND_TWI_PORT03_B = 4,
  EE_KIND_DIRECT = 255,
};

// Data-space addresses of the TWI registers the bootloader's ST and LD reach.
struct TTwiRegisters {
  int port = 0;  // port whose pull-ups the bus needs
  int twbr = 0;
  int twdr = 0;
  int twcr = 0;
};

struct TMemoryTable {
  int eeAccess = 0;
  int eeKind = 0;
  int eeSize = 0;
  int binLengthLimit = 0;  // the EE write job never takes more bytes from a BIN file
  int processorId = 0;     // AVR: procCode; other families: procCode * 256 + procSubtype
  bool twiKnown = false;   // the processor has a row of TWI registers
  TTwiRegisters twi;
};
