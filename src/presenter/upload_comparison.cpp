/*
 * Builds the three-line comparison from a copy of the head and the firmware's path.
 * IdentifyHardware fills the copy's hardware name and name list from its key and customer. The
 * path's last component gives the file's customer letter, and its mark gives the file's version.
 */
#include "presenter/upload_comparison.h"

#include <cstdio>

#include "device/firmware_name.h"
#include "device/head_texts.h"
#include "device/hw_catalogue.h"
#include "device/hw_table.h"
#include "device/unit_texts.h"
#include "device/version_mark.h"

namespace {

std::string CustomerText(int customer) {
  // Any negative value is told as no customer letter; any other value becomes its letter through
  // CustomerChar.
  if (customer < 0) return "no customer letter";
  return std::string("customer '") + CustomerChar(static_cast<uint8_t>(customer)) + "'";
}

}  // namespace

std::string UploadComparison(TDeviceHead head, const TFirmwareSource& firmware) {
  const std::string path = firmware.path.string();
  IdentifyHardware(head, head.hwKey, head.customer, nullptr, nullptr);
  char key[16];
  std::snprintf(key, sizeof key, "0x%04x", head.hwKey);
  // The unit's version is shown only when its firmware state is FIRMWARE_CORRECT; any other state
  // reads "none".
  const bool firmwareKnown = head.firmwareState == FIRMWARE_CORRECT;
  std::string unit = "Unit: HW key " + std::string(key) + " - " + head.hwName + ", " + CustomerText(head.customer) +
                     ", version " + (firmwareKnown ? FormatMark(UnitVersionMark(head)) : std::string("none"));
  const TVersionMark fileMark =
      MarkOfFile(path.c_str(), nullptr, firmware.OnDisk() ? TDateFallback::FILE_DATE : TDateFallback::NONE);
  const char* name = LastPathComponent(path.c_str());
  std::string file = std::string("File: ") + name + " - " + CustomerText(CustomerOfName(name)) + ", version " +
                     FormatMark(fileMark);
  return unit + "\n" + file + "\nFiles for this unit are named with: " + head.hwNameList;
}
