#pragma once
// What the last head read learnt about the connected unit. It lives inside the
// link channel; the worker fills it during JOB_RDHEAD, and the front ends read
// the copies the channel publishes (CZEKchan::HeadSnapshot).

#include <cstdint>

enum TFamily : int { FAMILY_AVR = 0, FAMILY_DSPIC = 1, FAMILY_SH2 = 2, FAMILY_SAMC = 3 };

// Command-set level bits.
enum : int {
  LEVEL_ADVANCED = 1,
  LEVEL_REV = 2,
  LEVEL_HS = 4,
  LEVEL_TUNNEL = 8,
};

// tableState values.
enum : int { TABLE_NOT_READ = -1, TABLE_VALID = 0, TABLE_CORRUPTED = 8, TABLE_EMPTY = 255 };

// Offsets inside the 48-byte HW table.
enum : int {
  HWT_VERSION_MARK = 30,
  HWT_LAST_PROG_TIME = 34,
  HWT_SERIAL_NUMBER = 38,
  HWT_FLAG = 46,
  HWT_RUN_MARK = 47,
  HWT_SIZE = 48,
  HWT_WORDS_SIZE = 44,
};

constexpr uint8_t RUN_MARK_STABLE = 0xA5;

struct TDeviceHead {
  // Reported by the unit: the BootHead on AVR, the GET_HW_T answer elsewhere.
  uint8_t blVersion = 0;
  uint8_t bootPages = 0;
  uint16_t hwKey = 0;
  uint8_t customer = 0;
  uint8_t procCode = 0;
  uint16_t flashBlocks = 0;
  uint8_t procSubtype = 0;
  uint16_t deviceId = 0;

  uint8_t hwTable[HWT_SIZE] = {};
  int family = FAMILY_AVR;
  uint8_t fuseBytes[16] = {};
  int fusesRead = -1;  // the fuse-read marker; -1 after a link reset
  uint8_t locked = 0;
  uint8_t fuseErrors = 0;
  uint8_t noteText[128] = {};

  int bootStart = 0;
  int tableAddress = 0;
  int noteAddress = 0;
  int imageLimit = 0;
  uint32_t protectLow = 0;
  uint32_t protectHigh = 0;

  int tableState = TABLE_NOT_READ;
  int firmwareState = -1;
  int commandSetLevel = -1;
  int bootBytesRead = 0;
  uint8_t tunnel = 0;
  uint8_t bootImage[8192] = {};

  char procName[100] = {};
  char hwName[100] = {};
  char hwNameList[100] = {};
  uint8_t hwCustomer = 0;

  int pageSize = -1;
  int flashTop = 0;
};
