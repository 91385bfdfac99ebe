#pragma once
// The simulated units on offer, one or more per processor family, and how a
// unit's memories are set up from a preset.

#include <cstdint>
#include <string>
#include <vector>

#include "twi_eeprom.h"
#include "unit_faults.h"
#include "unit_image.h"

struct TUnitPreset {
  const char* name = "";
  const char* summary = "";
  TUnitIdentity id;
  uint32_t flashSize = 0;
  int pageSize = 128;
  uint8_t fuses[16] = {};
  int fuseCount = 0;  // 0: the bootloader has no fuse commands
  bool twi = false;
  TUnitTwiRegisters twiRegs;
  bool directEe = false;  // block forms of LD and ST to a 32 KiB EEPROM
  uint32_t pageEraseUs = 0;
  uint32_t pageWriteUs = 0;
  const char* inner = nullptr;  // the unit behind the relay of a tunnel unit
};

// Everything that shapes one simulated unit besides its preset.
struct TUnitConfig {
  TUnitPreset preset;
  bool empty = false;           // no firmware, HW table and note all 0xFF
  bool alreadyRunning = false;  // found running: no announce at the first power-on
  int runningBaud = 57600;
  int runningIndex = 5;  // last index of the exchanges before the host came
  bool pacing = false;     // bytes take 10 bit times at the current rate
  bool pageTimes = false;  // flash and EEPROM programming take their time
  int announceDelayMs = 5;
  // Some bootloaders announce again and again, this many milliseconds apart,
  // until they hear the check byte (0: one announce).
  int announceEveryMs = 0;
  // With a run mark 0xA5 the bootloader starts the application when nothing
  // reached it this long after its announce (0: it waits for ever).
  int appStartMs = 0;
  // A request that would erase or write a page of the bootloader area is
  // refused with a NACK and counted, so the job that sent it fails (without
  // the guard such requests are acknowledged and have no effect).
  bool guardBoot = false;
  // The highest rate the bootloader follows; SET_SPEED to a higher one is
  // refused with a NACK and the unit stays where it is (0: every rate).
  int maxBaud = 0;
  TFaultPlan faults;
};

const std::vector<TUnitPreset>& UnitPresets();
// nullptr when there is no preset of that name.
const TUnitPreset* FindUnitPreset(const std::string& name);

// Flash with the bootloader area, boot head, HW table, note and (unless empty)
// a small application; fuses as the preset gives them.
TUnitImage BuildUnitImage(const TUnitPreset& preset, bool empty);

// Turns the unit's code protection on, as a unit leaves production: the lock
// bits of an AVR programmed, the general code protection of a dsPIC on, the
// security bit of a SAM C21 set. SH-2 units and units at level 0 report none.
void ProtectCode(TUnitImage& image);

// A valid HW table as a freshly programmed unit carries it.
void DefaultTable(const TUnitImage& image, uint8_t table[kTableSize]);
