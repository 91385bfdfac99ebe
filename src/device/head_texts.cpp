#include "device/head_texts.h"

#include <cstdio>
#include <cstring>

#include "device/command_set.h"
#include "device/hw_table.h"
#include "device/unit_texts.h"

namespace {

constexpr uint16_t kCalibratedKey = 0x1088;
constexpr int kCalibrationByte = 29;
constexpr int kCalibrationCheckByte = 27;

std::string AvrLockText(const TDeviceHead& h) {
  const uint8_t lock = h.fuseBytes[1];
  char text[512];
  std::snprintf(text, sizeof text, "  (Lock fuse:BLB1=%i  BLB0=%i   LB=%i)[0-FL]%s[1-Lock]%s[2-FE]%s[3-FH]%s",
                BootLockMode((lock >> 4) & 3), BootLockMode((lock >> 2) & 3), LockMode(lock & 3),
                FormatFuseByte(h.fuseBytes[0]).c_str(), FormatFuseByte(lock).c_str(),
                FormatFuseByte(h.fuseBytes[2]).c_str(), FormatFuseByte(h.fuseBytes[3]).c_str());
  return text;
}

std::string FamilyFuseText(const TDeviceHead& h) {
  char text[128];
  switch (h.family) {
    case FAMILY_DSPIC:
      std::snprintf(text, sizeof text, "  (Lock fuse:GCP=%i  GWRP=%i)", (h.fuseBytes[10] >> 1) & 1, h.fuseBytes[10] & 1);
      return text;
    case FAMILY_SH2: return (h.fuseBytes[0] & 0x80) ? "  (Flash write enabled)" : "  (Flash write DISABLED !)";
    case FAMILY_SAMC: return "  (TODO fuses info)";
    default: return AvrLockText(h);
  }
}

std::string ProcessorText(const TDeviceHead& h) {
  char text[256];
  if (h.family == FAMILY_AVR)
    std::snprintf(text, sizeof text, "0x%02x - %s /pagesize: %i/", h.procCode, h.procName, h.pageSize);
  else
    std::snprintf(text, sizeof text, "0x%02x(0x%02x) - %s /pagesize: %i/", h.procCode, h.procSubtype, h.procName,
                  h.pageSize);
  return text + FamilyFuseText(h);
}

std::string HwKeyText(const TDeviceHead& h) {
  char text[192];
  if (h.family != FAMILY_AVR || h.hwKey != kCalibratedKey) {
    std::snprintf(text, sizeof text, "0x%04x - %s", h.hwKey, h.hwName);
    return text;
  }
  const uint8_t calibration = h.hwTable[kCalibrationByte];
  const bool valid = calibration == (h.hwTable[kCalibrationCheckByte] ^ 0xFF) && calibration != 0xFF && calibration != 0;
  if (valid)
    std::snprintf(text, sizeof text, "0x%04x - %s (calib=%i)", h.hwKey, h.hwName, calibration);
  else
    std::snprintf(text, sizeof text, "0x%04x - %s (not valid calib)", h.hwKey, h.hwName);
  return text;
}

// A unit that reports no program memory gets 0 % rather than a division by zero.
int BootPercent(const TDeviceHead& h) { return h.flashBlocks ? h.bootPages * 100 / h.flashBlocks : 0; }

std::string BlLengthText(const TDeviceHead& h) {
  char text[96];
  if (h.family == FAMILY_AVR)
    std::snprintf(text, sizeof text, "%i bytes", h.bootPages * 256);
  else if (h.family == FAMILY_SH2)
    std::snprintf(text, sizeof text, "%i bytes (%i%%)", h.bootPages * 256, BootPercent(h));
  else
    std::snprintf(text, sizeof text, "%i words (%i%%)", h.bootPages * 128, BootPercent(h));
  std::string result = text;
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
  t.highSpeed = h.commandSetLevel >= 0 && (h.commandSetLevel & LEVEL_HS);
  t.tunnelButtonShown = (h.commandSetLevel >= 0 && (h.commandSetLevel & LEVEL_TUNNEL)) || h.tunnel;
  t.tunnelButtonCaption = h.tunnel ? "END TUNNEL" : "TUNNEL";
}

void FormatFirmware(const TDeviceHead& h, THeadTexts& t) {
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
  for (size_t i = 0; i < text.size() && i < 128; ++i) note[i] = text[i] == '~' ? 0xFF : static_cast<uint8_t>(text[i]);
}

int BootLockMode(int bits) {
  static const int kModes[4] = {3, 4, 2, 1};  // 00, 01, 10, 11
  return kModes[bits & 3];
}

int LockMode(int bits) {
  static const int kModes[4] = {3, 0, 2, 1};
  return kModes[bits & 3];
}

std::string FormatFuseByte(uint8_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%i%i%i%i_%i%i%i%i  ", (v >> 7) & 1, (v >> 6) & 1, (v >> 5) & 1, (v >> 4) & 1,
                (v >> 3) & 1, (v >> 2) & 1, (v >> 1) & 1, v & 1);
  return text;
}

char CustomerChar(uint8_t customer) {
  if (customer <= 9) return static_cast<char>('0' + customer);
  if (customer >= 200) return static_cast<char>(customer - 135);
  return '?';  // no customer letter is defined for 10..199
}
