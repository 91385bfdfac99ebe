#pragma once
// What the processor families differ in by fact, one row per family: a new
// family is one new row here, next to its class (unit_family.h), which holds
// what it does differently. The rows are plain data, so every helper of the
// device layer may read them without reaching the family classes.

#include <cstdint>

#include "core/device_head.h"

// SAMC units keep the bootloader, HW table and note below the application.
constexpr int SAMC_PROGRAM_START = 0xC000;
// SH-2 units answer their page operations late.
constexpr int kReadWaitSh2Page = 220;

struct TFamilyTraits {
  TFamily family;
  // As the operator reads it.
  const char* name;
  // The fuse bytes the command line shows, and those a fuse reply fills.
  int fuseBytesShown;
  int fuseBytesKept;
  // AVR units name their processor by one code; the others by code and subtype.
  bool hasProcessorSubtype;
  // AVR hardware 0x1088 carries an oscillator calibration in its table.
  bool keepsCalibration;
  // A tunnel-capable command set is named only for the families that have one.
  bool namesTunnelCommandSet;
  bool hasRevisedCommands;

  // First address of the firmware image.
  int programStart;
  // The HW table kept as 44 bytes of words instead of 48 bytes.
  bool usesTableWords;
  bool hasNote;
  // Bytes of an address in SET_ADR; 0: by the memory top (AddressWidthOfFlashTop).
  int addressWidth;
  // The highest extended address a firmware file for this family may use.
  uint32_t imageAddressLimit;

  // AVR units answer the hardware question with their flash size only and
  // keep the rest in a boot head; the others report everything at once.
  bool reportsInHwAnswer;
  // dsPIC units stay at the rate they announce at, high-speed bit or not.
  bool keepsItsRate;

  // SND_SPEC "upload start" before the pages (SAMC sends it with its run mark).
  bool announcesUploadBeforePages;
  // Page 0 carries the jump into the bootloader: written through the page
  // buffer, never bare erased.
  bool firstPageHoldsBootVector;
  // The read wait of page operations; 0 keeps the link's own.
  int pageReadWaitMs;
  // False for units whose upload has no lock step (nothing to lock).
  bool hasLockStep;
};

// The row of a family. An unknown number reads as AVR, as the hardware answer
// of a unit without a family byte does.
const TFamilyTraits& TraitsOf(int family);

// The number of bytes SET_ADR carries when nothing but the memory top is known.
int AddressWidthOfFlashTop(int flashTop);
