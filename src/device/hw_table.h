#pragma once
// The unit's 48-byte HW table: its fields, the 44-byte word form that dsPIC
// and SH-2 units keep, and the plausibility test of what it says about the
// loaded firmware.

#include <cstdint>

#include "device/unit_texts.h"
#include "device/version_mark.h"
#include "core/device_head.h"

// firmwareState values and finding bits.
enum : int {
  FIRMWARE_UNKNOWN = -1,
  FIRMWARE_CORRECT = 0,
  FIRMWARE_BAD_RUN_MARK = 0x01,
  FIRMWARE_BAD_FLAG = 0x02,
  FIRMWARE_BAD_SERIAL_DATE = 0x04,
  FIRMWARE_BAD_PROG_TIME = 0x08,
  FIRMWARE_BAD_VERSION_MARK = 0x10,
  FIRMWARE_EMPTY = 255,
};

TVersionMark UnitVersionMark(const TDeviceHead& head);
TSerialNumber UnitSerialNumber(const TDeviceHead& head);
uint32_t UnitLastProgTime(const TDeviceHead& head);
uint8_t UnitRunMark(const TDeviceHead& head);

// hwTable := 0xFF, then bytes 30..47 from the eleven words.
void TableFromWords(TDeviceHead& head, const uint8_t words[HWT_WORDS_SIZE]);
// The word form of hwTable; bytes 0..7 stay 0 for the caller to fill with the
// application's first 8 bytes.
void TableToWords(const TDeviceHead& head, uint8_t words[HWT_WORDS_SIZE]);

// 255 when the whole table is 0xFF, else the FIRMWARE_* findings (0 = correct).
int EvaluateFirmware(const TDeviceHead& head);

// An upload began and did not finish: the table is sound but the run mark,
// cleared by the upload's first step, was never set again by its last, so the
// unit stays in its bootloader with part of a firmware in its flash.
bool UploadUnfinished(const TDeviceHead& head);

// tableState of an AVR boot head: 255 all six bytes 0xFF, 8 a bootloader
// larger than 32 pages, else 0. Also stored in head.tableState.
int CheckBootHead(TDeviceHead& head);
// tableState of the other families' hardware answer: 8 for a bootloader larger
// than 128 pages or than half the memory, else 0. Also stored in head.tableState.
int CheckHwAnswer(TDeviceHead& head);

// "HW table is empty" / "HW table is corrupted" for a failed check, else "".
const char* TableStateTrace(int tableState);
