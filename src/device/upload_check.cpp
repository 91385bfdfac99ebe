#include "device/upload_check.h"

#include <string>

#include "device/firmware_name.h"
#include "device/hw_catalogue.h"
#include "device/hw_table.h"
#include "device/start_modes.h"

namespace {

TCheckMessage Ask(const char* text) { return {CHECK_ASK, text, "Warning"}; }
TCheckMessage Refuse(const char* text) { return {CHECK_REFUSE, text, "Warning"}; }

int FileFlags(TDeviceHead& head, const char* file, TDateFallback fallback = TDateFallback::FILE_DATE) {
  const TVersionMark unitMark = UnitVersionMark(head);
  return IdentifyHardware(head, head.hwKey, head.customer, &unitMark, file, fallback);
}

void Add(TUploadCheck& check, const TCheckMessage& message) { check.messages[check.count++] = message; }

void CheckForUpdater(TUploadCheck& check) {
  if (check.flags & NAME_BOOTLOADER) return Add(check, Refuse("Name of HEX is bootloader !!!\nPrograming disabled !!!"));
  if (check.flags & NAME_WRONG_HARDWARE)
    return Add(check, Refuse("Hardware doesn't correspond to this updater !!!\nPrograming disabled !!!"));
  if (check.flags & NAME_WRONG_CUSTOMER)
    return Add(check, Refuse("Hardware customer version doesn't correspond to this updater !!!\nPrograming disabled !!!"));
  if (check.flags & NAME_OLDER)
    Add(check, Ask("You tray to upload an older version of HEX !!!\nProgram anyway ???"));
}

void CheckForService(TUploadCheck& check, const TDeviceHead& head) {
  if (check.flags & NAME_BOOTLOADER)
    Add(check, Ask("Name of HEX is bootloader !!!\nProgram anyway ???"));
  else if (check.flags & NAME_WRONG_HARDWARE)
    Add(check, Ask("Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???"));
  else if (check.flags & NAME_WRONG_CUSTOMER)
    Add(check, Ask("Customer subversion of HEX doesn't correspond HW customer subversion !!!\nProgram anyway ???"));
  else if ((check.flags & NAME_OLDER) && UnitRunMark(head) == RUN_MARK_STABLE)
    Add(check, Ask("You tray to upload an older version of HEX !!!\nProgram anyway ???"));

  if (head.locked == 0)
    Add(check, Refuse("Ignition NOT Locked, programming disabled !"));
  else if (head.fuseErrors != 0)
    Add(check, Refuse("Ignition FUSE error, programming disabled !"));
}

}  // namespace

TUploadCheck CheckBeforeUpload(TDeviceHead& head, int startMode, const TFirmwareSource& firmware) {
  TUploadCheck check;
  if (startMode == START_FUSE_TESTER) {
    check.runs = false;
    return check;
  }
  const std::string name = firmware.path.string();
  check.flags =
      FileFlags(head, name.c_str(), firmware.OnDisk() ? TDateFallback::FILE_DATE : TDateFallback::NONE);
  if (startMode == START_UPDATER)
    CheckForUpdater(check);
  else
    CheckForService(check, head);
  return check;
}

TCheckMessage CheckFileChoice(TDeviceHead& head, bool connected, const char* file) {
  const bool unitKnown = connected && head.tableState == TABLE_VALID &&
                         (head.firmwareState == FIRMWARE_CORRECT || head.firmwareState == FIRMWARE_EMPTY);
  if (!unitKnown) return NamesBootloader(file) ? Ask("Bootloader HEX choosen...\nAre you sure to use it ?") : TCheckMessage{};
  const int flags = FileFlags(head, file);
  if (flags & NAME_BOOTLOADER) return Ask("Name of HEX is bootloader !!!\nChoose anyway ???");
  if (flags & NAME_WRONG_HARDWARE) return Ask("Name of HEX doesn't correspond HW Key !!!\nChoose anyway ???");
  if (flags & NAME_WRONG_CUSTOMER)
    return Ask("Customer subversion of HEX doesn't correspond HW customer subversion !!!\nChoose anyway ???");
  if ((flags & NAME_OLDER) && head.firmwareState == FIRMWARE_CORRECT)
    return Ask("This is an older version of HEX !!!\nChoose anyway ???");
  return {};
}
