#pragma once
// Which unit a head read met: what tells two units apart on the same cable.
// The checks before an upload are made for the unit the front end holds; the
// job reads the head again, and writes nothing when another unit answers
// (one swapped on the cable, or one that restarted into another command set).

#include <cstdint>
#include <string>

#include "core/device_head.h"

struct THeadIdentity {
  uint16_t hwKey = 0;
  uint8_t serial[8] = {};
  int family = FAMILY_AVR;
  uint8_t procCode = 0;
  uint16_t deviceId = 0;
  int commandSetLevel = -1;
};

// The unit the checks before an upload were made for, with the words the
// operator knows it by ("HW key 0x0123, serial 261212-...") for the text
// that says another unit answered.
struct TCheckedUnit {
  THeadIdentity identity;
  std::string description;
};

THeadIdentity IdentityOf(const TDeviceHead& head);
// Same hardware key, serial number, processor and command-set level.
bool SameUnit(const THeadIdentity& a, const THeadIdentity& b);
