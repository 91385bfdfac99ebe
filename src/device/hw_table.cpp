/*
 * Reads the fields of the 48-byte HW table kept in the head, converts it to and from the 44-byte
 * word form, and judges what the table and the boot head say. EvaluateFirmware yields
 * firmwareState, which UploadUnfinished and the head texts read. CheckBootHead and CheckHwAnswer
 * yield tableState, and TableStateTrace turns that state into trace text. Erased 0xFF bytes pass
 * every plausibility range.
 */
#include "device/hw_table.h"

#include <cstring>

namespace {

constexpr int kWordDataFirst = 30;  // words 2..10 carry table bytes 30..47
constexpr int kFirstDataWord = 2;
// 11 words of 4 bytes each; words 0 and 1 carry no table bytes.
constexpr int kWordCount = HWT_WORDS_SIZE / 4;

// 0xFF is an erased byte, not a wrong value, so it never counts as outside the range.
bool OutsideRange(uint8_t value, int low, int high) { return value != 0xFF && (value < low || value > high); }

bool SerialDateImplausible(const uint8_t* t) {
  return OutsideRange(t[45], 10, 100) || OutsideRange(t[44], 1, 12) || OutsideRange(t[43], 1, 31) ||
         OutsideRange(t[42], 0, 23) || OutsideRange(t[41], 0, 59) || OutsideRange(t[40], 0, 59);
}

bool VersionMarkImplausible(const uint8_t* t) {
  return OutsideRange(t[33], 6, 100) || OutsideRange(t[32], 1, 12) || OutsideRange(t[31], 1, 31) ||
         (t[30] != 0xFF && (t[30] & 0x7F) < 0x40);
}

}  // namespace

TVersionMark UnitVersionMark(const TDeviceHead& head) {
  const uint8_t* t = head.hwTable + HWT_VERSION_MARK;
  return {t[0], t[1], t[2], t[3]};
}

TSerialNumber UnitSerialNumber(const TDeviceHead& head) {
  TSerialNumber serial{};
  std::memcpy(serial.data(), head.hwTable + HWT_SERIAL_NUMBER, serial.size());
  return serial;
}

uint32_t UnitLastProgTime(const TDeviceHead& head) {
  const uint8_t* t = head.hwTable + HWT_LAST_PROG_TIME;
  // Little endian: bytes 01 02 03 04 give 0x04030201.
  return t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<uint32_t>(t[3]) << 24);
}

uint8_t UnitRunMark(const TDeviceHead& head) { return head.hwTable[HWT_RUN_MARK]; }

void TableFromWords(TDeviceHead& head, const uint8_t words[HWT_WORDS_SIZE]) {
  std::memset(head.hwTable, 0xFF, sizeof head.hwTable);
  for (int w = kFirstDataWord; w < kWordCount; ++w) {
    // Word 2 carries table bytes 30 and 31 in words[8] and words[9]; word 10 carries bytes 46 and
    // 47 in words[40] and words[41]. Table bytes 0..29 stay 0xFF.
    const int at = kWordDataFirst + 2 * (w - kFirstDataWord);
    head.hwTable[at] = words[4 * w];
    head.hwTable[at + 1] = words[4 * w + 1];
  }
}

void TableToWords(const TDeviceHead& head, uint8_t words[HWT_WORDS_SIZE]) {
  std::memset(words, 0, HWT_WORDS_SIZE);
  for (int w = kFirstDataWord; w < kWordCount; ++w) {
    const int at = kWordDataFirst + 2 * (w - kFirstDataWord);
    words[4 * w] = head.hwTable[at];
    words[4 * w + 1] = head.hwTable[at + 1];
    // Every data word ends in 0xFF, 0x00; words 0 and 1 stay zero.
    words[4 * w + 2] = 0xFF;
    words[4 * w + 3] = 0x00;
  }
}

int EvaluateFirmware(const TDeviceHead& head) {
  const uint8_t* t = head.hwTable;
  bool allErased = true;
  for (int i = 0; i < HWT_SIZE; ++i) allErased = allErased && t[i] == 0xFF;
  // An erased table is reported as empty before any finding is tested, so 255 never mixes with
  // finding bits, which together reach at most 0x1F.
  if (allErased) return FIRMWARE_EMPTY;

  int state = FIRMWARE_CORRECT;
  if (t[HWT_RUN_MARK] != 0xFF && t[HWT_RUN_MARK] != RUN_MARK_STABLE) state |= FIRMWARE_BAD_RUN_MARK;
  if (t[HWT_FLAG] != 0x00 && t[HWT_FLAG] != 0x01 && t[HWT_FLAG] != 0xFF) state |= FIRMWARE_BAD_FLAG;
  if (SerialDateImplausible(t)) state |= FIRMWARE_BAD_SERIAL_DATE;
  const uint32_t progTime = UnitLastProgTime(head);
  // An erased time, 0xFFFFFFFF, passes this test.
  if (progTime < 1000000000u) state |= FIRMWARE_BAD_PROG_TIME;
  if (VersionMarkImplausible(t)) state |= FIRMWARE_BAD_VERSION_MARK;
  return state;
}

int CheckBootHead(TDeviceHead& head) {
  const bool erased = head.blVersion == 0xFF && head.bootPages == 0xFF && head.hwKey == 0xFFFF &&
                      head.customer == 0xFF && head.procCode == 0xFF;
  // The erased test comes first, so an all-0xFF head counts as empty and is not marked corrupted
  // by its 0xFF page count; otherwise more than 32 boot pages counts as corrupted.
  head.tableState = erased ? TABLE_EMPTY : head.bootPages > 32 ? TABLE_CORRUPTED : TABLE_VALID;
  return head.tableState;
}

int CheckHwAnswer(TDeviceHead& head) {
  // For example, 40 boot pages need at least 80 flash blocks, so 64 blocks counts as corrupted.
  const bool corrupted = head.bootPages > 128 || head.flashBlocks < 2 * head.bootPages;
  head.tableState = corrupted ? TABLE_CORRUPTED : TABLE_VALID;
  return head.tableState;
}

const char* TableStateTrace(int tableState) {
  if (tableState == TABLE_EMPTY) return "HW table is empty";
  if (tableState == TABLE_CORRUPTED) return "HW table is corrupted";
  // Every state other than these two, valid included, has no trace.
  return "";
}

bool UploadUnfinished(const TDeviceHead& head) {
  // An erased run mark (0xFF) passes EvaluateFirmware's run-mark test, so a sound table with an
  // erased mark counts as unfinished.
  return head.firmwareState == FIRMWARE_CORRECT && UnitRunMark(head) != RUN_MARK_STABLE;
}
