/*
 * Turns a unit's head into the texts the operator reads. FormatHead fills the hardware group,
 * which stays empty unless the HW table is valid, and then the firmware group, whose state text is
 * always set but whose detail fields are filled only for a correct firmware. The two groups do not
 * depend on each other. The processor and bootloader-length lines take their family-specific parts
 * from the head's family, and DecodeNote and EncodeNote convert the 128 note bytes to and from
 * text.
 */
#include "device/head_texts.h"

#include <cstdio>
#include <cstring>

#include "device/command_set.h"
#include "device/family/family_of.h"
#include "device/hw_table.h"
#include "device/unit_texts.h"

namespace {

constexpr uint16_t kCalibratedKey = 0x1088;
constexpr int kCalibrationByte = 29;
constexpr int kCalibrationCheckByte = 27;

std::string ProcessorText(const TDeviceHead& h) {
  char text[256];
  const CUnitFamily& family = FamilyOf(h);
  if (!family.Traits().hasProcessorSubtype)
    std::snprintf(text, sizeof text, "0x%02x - %s /pagesize: %i/", h.procCode, h.procName, h.pageSize);
  else
    std::snprintf(text, sizeof text, "0x%02x(0x%02x) - %s /pagesize: %i/", h.procCode, h.procSubtype, h.procName,
                  h.pageSize);
  return text + family.FuseText(h);
}

std::string HwKeyText(const TDeviceHead& h) {
  char text[192];
  // A calibration is shown only for a family that keeps one and only for this one key; every other
  // unit gets the plain key and name.
  if (!TraitsOf(h.family).keepsCalibration || h.hwKey != kCalibratedKey) {
    std::snprintf(text, sizeof text, "0x%04x - %s", h.hwKey, h.hwName);
    return text;
  }
  const uint8_t calibration = h.hwTable[kCalibrationByte];
  // The calibration counts only when byte 27 holds its bitwise complement and it is neither erased
  // nor zero: byte 27 = 0x9C complements to 0x63, so byte 29 = 0x63 shows "calib=99".
  const bool valid = calibration == (h.hwTable[kCalibrationCheckByte] ^ 0xFF) && calibration != 0xFF && calibration != 0;
  if (valid)
    std::snprintf(text, sizeof text, "0x%04x - %s (calib=%i)", h.hwKey, h.hwName, calibration);
  else
    std::snprintf(text, sizeof text, "0x%04x - %s (not valid calib)", h.hwKey, h.hwName);
  return text;
}

std::string BlLengthText(const TDeviceHead& h) {
  std::string result = FamilyOf(h).BootLengthText(h);
  if (h.tunnel) result += "\t\t\t\t(CONNECTED VIA TUNNEL)";
  return result;
}

std::string BlVersionText(const TDeviceHead& h) {
  char text[96];
  std::snprintf(text, sizeof text, "0x%02x (%s command set)", h.blVersion, CommandSetName(h.commandSetLevel, h.family));
  return text;
}

void FormatHardware(const TDeviceHead& h, THeadTexts& t) {
  t.hardwareShown = h.tableState == TABLE_VALID;
  if (!t.hardwareShown) return;
  char customer[32];
  std::snprintf(customer, sizeof customer, "0x%02x - '%c'", h.customer, CustomerChar(h.customer));
  t.processor = ProcessorText(h);
  t.customer = customer;
  t.hwKey = HwKeyText(h);
  t.blLength = BlLengthText(h);
  t.blVersion = BlVersionText(h);
  t.viaTunnel = h.tunnel != 0;
  // A negative level has every bit set and would pass both bit tests, so each flag first requires
  // a level of zero or more; a unit already in a tunnel shows the button whatever its level.
  t.highSpeed = h.commandSetLevel >= 0 && (h.commandSetLevel & LEVEL_HS);
  t.tunnelButtonShown = (h.commandSetLevel >= 0 && (h.commandSetLevel & LEVEL_TUNNEL)) || h.tunnel;
  t.tunnelButtonCaption = h.tunnel ? "END TUNNEL" : "TUNNEL";
}

void FormatFirmware(const TDeviceHead& h, THeadTexts& t) {
  // EvaluateFirmware's findings fall in 1..254, so any finding short of the erased value reads as
  // corrupted, while negative states such as FIRMWARE_UNKNOWN read as unknown.
  if (h.firmwareState == FIRMWARE_CORRECT)
    t.firmwareState = "---CORRECT---";
  else if (h.firmwareState == FIRMWARE_EMPTY)
    t.firmwareState = "---EMPTY---";
  else if (h.firmwareState > 0 && h.firmwareState < FIRMWARE_EMPTY)
    t.firmwareState = "---CORRUPTED---";
  else
    t.firmwareState = "---unknown---";
  t.firmwareShown = h.firmwareState == FIRMWARE_CORRECT;
  if (!t.firmwareShown) return;
  t.booting = UnitRunMark(h) == RUN_MARK_STABLE ? "Go to run (stable HEX loaded)" : "Stay in boot (no stable HEX)";
  t.serialNumber = FormatSerial(UnitSerialNumber(h));
  t.lastProgramming = FormatTime(UnitLastProgTime(h));
  t.versionMark = FormatMark(UnitVersionMark(h));
  t.note = DecodeNote(h.noteText);
}

bool IsNoteGap(uint8_t c) { return c == 0x00 || c == 0xFF; }

}  // namespace

THeadTexts FormatHead(const TDeviceHead& head) {
  THeadTexts texts;
  FormatHardware(head, texts);
  FormatFirmware(head, texts);
  return texts;
}

std::string DecodeNote(const uint8_t note[128]) {
  std::string text;
  bool gap = false;
  // Gap bytes are dropped, and a run of them becomes one '~' only when a text byte follows. For
  // example 'a',0xFF,0x00,'b' followed by 0xFF to the end gives "a~b", and a leading 0x00 before
  // 'x' gives "~x".
  for (int i = 0; i < 128; ++i) {
    if (IsNoteGap(note[i])) {
      gap = true;
      continue;
    }
    if (gap) text += '~';
    gap = false;
    text += static_cast<char>(note[i]);
  }
  return text;
}

void EncodeNote(const std::string& text, uint8_t note[128]) {
  std::memset(note, 0xFF, 128);
  // Each '~' becomes a single 0xFF and text past 128 characters is dropped, so a decoded run of
  // several gap bytes comes back one byte long.
  for (size_t i = 0; i < text.size() && i < 128; ++i) note[i] = text[i] == '~' ? 0xFF : static_cast<uint8_t>(text[i]);
}

char CustomerChar(uint8_t customer) {
  if (customer <= 9) return static_cast<char>('0' + customer);
  // 200 gives 'A' (200 - 135 = 65), 201 gives 'B'.
  if (customer >= 200) return static_cast<char>(customer - 135);
  return '?';  // no customer letter is defined for 10..199
}
