#pragma once
// The hardware catalogue: what each hardware key is called and which names a
// firmware file for it must carry, and the check of a firmware file against a
// unit's key, customer and version mark.

#include <cstdint>
#include <string>

#include "device/version_mark.h"
#include "core/device_head.h"

struct THardwareRow {
  uint16_t key;
  const char* name;
  const char* nameList;  // nullptr: the display name itself
};

// Keys from this value on are devices other than ignition units.
constexpr uint16_t HW_KEY_OTHER_DEVICES = 0x8000;

// The catalogue row of a key, nullptr for a key the catalogue does not know.
const THardwareRow* FindHardwareRow(uint16_t key);

struct THardwareNames {
  std::string name;
  std::string nameList;
};

// The display name and accepted file names of any key, unknown keys included.
THardwareNames HardwareNamesOf(uint16_t key);

// Sets hwName, hwNameList and hwCustomer of the head; with a firmware file it
// returns the NAME_* flags of that file against the unit (unitMark nullptr:
// no older-version test), without one 0. `fallback` says whether a name
// without a mark may take the file's date (see MarkOfFile).
int IdentifyHardware(TDeviceHead& head, uint16_t key, uint8_t customer, const TVersionMark* unitMark,
                     const char* filePath, TDateFallback fallback = TDateFallback::FILE_DATE);
