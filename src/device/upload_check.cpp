/*
 * Turns the IdentifyHardware flags of a firmware file into the operator messages of an upload.
 * CheckBeforeUpload picks the updater or service rules by start mode and collects up to two
 * messages in a TUploadCheck. CheckFileChoice returns at most one question when a file is chosen.
 */
#include "device/upload_check.h"

#include <string>

#include "device/check_texts.h"
#include "device/firmware_name.h"
#include "device/hw_catalogue.h"
#include "device/hw_table.h"
#include "device/start_modes.h"

namespace {

TCheckMessage Ask(const char* text) { return {CHECK_ASK, text, check_text::kCaption}; }
TCheckMessage Refuse(const char* text) { return {CHECK_REFUSE, text, check_text::kCaption}; }

int FileFlags(TDeviceHead& head, const char* file, TDateFallback fallback = TDateFallback::FILE_DATE) {
  const TVersionMark unitMark = UnitVersionMark(head);
  return IdentifyHardware(head, head.hwKey, head.customer, &unitMark, file, fallback);
}

// There is no bound check here. The callers add at most two messages, which is what the messages
// array holds.
void Add(TUploadCheck& check, const TCheckMessage& message) { check.messages[check.count++] = message; }

void CheckForUpdater(TUploadCheck& check) {
  // The first matching flag decides. A refusal returns at once, so the updater gets at most one
  // message, and an older file only asks.
  if (check.flags & NAME_BOOTLOADER) return Add(check, Refuse(check_text::kUpdaterBootloader));
  if (check.flags & NAME_WRONG_HARDWARE) return Add(check, Refuse(check_text::kUpdaterOtherHardware));
  if (check.flags & NAME_WRONG_CUSTOMER) return Add(check, Refuse(check_text::kUpdaterOtherCustomer));
  if (check.flags & NAME_OLDER) Add(check, Ask(check_text::kOlder));
}

void CheckForService(TUploadCheck& check, const TDeviceHead& head) {
  // In the service rules, a wrong file only asks. An older file asks only when the unit's run mark
  // is RUN_MARK_STABLE.
  if (check.flags & NAME_BOOTLOADER)
    Add(check, Ask(check_text::kBootloader));
  else if (check.flags & NAME_WRONG_HARDWARE)
    Add(check, Ask(check_text::kOtherHardware));
  else if (check.flags & NAME_WRONG_CUSTOMER)
    Add(check, Ask(check_text::kOtherCustomer));
  else if ((check.flags & NAME_OLDER) && UnitRunMark(head) == RUN_MARK_STABLE)
    Add(check, Ask(check_text::kOlder));

  // This is checked apart from the file flags, so a refusal can follow a question: other hardware
  // is asked about, then a unit that is not locked is refused.
  if (head.locked == 0)
    Add(check, Refuse(check_text::kNotLocked));
  else if (head.fuseErrors != 0)
    Add(check, Refuse(check_text::kFuseError));
}

}  // namespace

TUploadCheck CheckBeforeUpload(TDeviceHead& head, int startMode, const TFirmwareSource& firmware) {
  TUploadCheck check;
  // The flags stay 0 and no message is added.
  if (startMode == START_FUSE_TESTER) {
    check.runs = false;
    return check;
  }
  const std::string name = firmware.path.string();
  // Only a firmware on disk may fall back on its file date for a mark.
  check.flags =
      FileFlags(head, name.c_str(), firmware.OnDisk() ? TDateFallback::FILE_DATE : TDateFallback::NONE);
  if (startMode == START_UPDATER)
    CheckForUpdater(check);
  else
    CheckForService(check, head);
  return check;
}

TCheckMessage CheckFileChoice(TDeviceHead& head, bool connected, const char* file) {
  // Without a connected unit whose table is valid and whose firmware is correct or empty, only a
  // file named as a bootloader raises a question.
  const bool unitKnown = connected && head.tableState == TABLE_VALID &&
                         (head.firmwareState == FIRMWARE_CORRECT || head.firmwareState == FIRMWARE_EMPTY);
  if (!unitKnown) return NamesBootloader(file) ? Ask(check_text::kChoiceBootloaderUnknownUnit) : TCheckMessage{};
  const int flags = FileFlags(head, file);
  if (flags & NAME_BOOTLOADER) return Ask(check_text::kChoiceBootloader);
  if (flags & NAME_WRONG_HARDWARE) return Ask(check_text::kChoiceOtherHardware);
  if (flags & NAME_WRONG_CUSTOMER) return Ask(check_text::kChoiceOtherCustomer);
  if ((flags & NAME_OLDER) && head.firmwareState == FIRMWARE_CORRECT) return Ask(check_text::kChoiceOlder);
  return {};
}
