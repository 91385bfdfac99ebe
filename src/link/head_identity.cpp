/*
 * Reduces a device head to the fields that tell units apart (hardware key, serial bytes, family,
 * processor code, device id, command-set level), and compares two such identities field by field.
 */
#include "link/head_identity.h"

#include <cstring>

THeadIdentity IdentityOf(const TDeviceHead& head) {
  THeadIdentity id;
  id.hwKey = head.hwKey;
  // The serial is copied as raw bytes from the head's hardware table, starting at
  // HWT_SERIAL_NUMBER and as long as id.serial.
  std::memcpy(id.serial, head.hwTable + HWT_SERIAL_NUMBER, sizeof id.serial);
  id.family = head.family;
  id.procCode = head.procCode;
  id.deviceId = head.deviceId;
  id.commandSetLevel = head.commandSetLevel;
  return id;
}

bool SameUnit(const THeadIdentity& a, const THeadIdentity& b) {
  // Family and device id count too, and all eight serial bytes must match.
  return a.hwKey == b.hwKey && std::memcmp(a.serial, b.serial, sizeof a.serial) == 0 && a.family == b.family &&
         a.procCode == b.procCode && a.deviceId == b.deviceId && a.commandSetLevel == b.commandSetLevel;
}
