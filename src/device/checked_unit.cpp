/*
 * Builds the record of the checked unit: its identity for the job to compare, and a one-line
 * description for the operator.
 */
#include "device/checked_unit.h"

#include <cstdio>

#include "device/head_texts.h"
#include "device/hw_table.h"
#include "device/unit_texts.h"

std::string DescribeUnit(const TDeviceHead& head) {
  const THeadTexts t = FormatHead(head);
  char key[16];
  // For example, key 0x12ab gives "HW key 0x12ab".
  std::snprintf(key, sizeof key, "0x%04x", head.hwKey);
  std::string text = std::string("HW key ") + key + ", serial " + FormatSerial(UnitSerialNumber(head));
  // The processor is added only when its name is not empty.
  if (head.procName[0]) text += std::string(", ") + head.procName;
  if (t.hardwareShown) text += ", bootloader " + t.blVersion;
  return text;
}

TCheckedUnit CheckedUnitOf(const TDeviceHead& head) { return {IdentityOf(head), DescribeUnit(head)}; }
