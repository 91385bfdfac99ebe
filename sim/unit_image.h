#pragma once
// Everything a simulated unit keeps: what it reports about itself (its
// identity), its memories (program flash, data space, the serial EEPROM on the
// two-wire bus, the EEPROM served directly by the bootloader) and its fuses.
// The layout of flash follows the bootloader's own conventions per family:
//
//   family  bootloader area              HW table                 note
//   AVR     top 256*bootPages bytes      bootStart-48, 48 bytes   tableAddress-128
//           (boot head = last 6 bytes)                            (0x15/0x19: bootStart-256)
//   dsPIC   top 256*bootPages bytes      bootStart-44, words      none
//   SH-2    0x3D000..flash end           0xFD4, words             0xF54
//   SAMC    0..0x7FFF                    0x8000, 48 bytes         0x8030
//
// The word format keeps two data bytes per 4-byte word, followed by 0xFF 0x00;
// its first two words carry the application's own first 8 bytes.

#include <cstdint>
#include <string>
#include <vector>

enum TUnitFamily : int { UNIT_AVR = 0, UNIT_DSPIC = 1, UNIT_SH2 = 2, UNIT_SAMC = 3 };

// What the bootloader reports: the AVR boot head or the 14-byte GET_HW_T answer.
struct TUnitIdentity {
  int family = UNIT_AVR;
  uint8_t blVersion = 0;
  uint8_t bootPages = 0;
  uint16_t hwKey = 0;
  uint8_t customer = 0;
  uint8_t procCode = 0;
  uint8_t procSubtype = 0;
  uint16_t deviceId = 0;
  // Forms of the GET_HW_T answer: 1 (old AVR: one byte), 2 (AVR), 14 (others).
  int hwAnswerForm = 2;
};

struct TUnitLayout {
  uint32_t flashTop = 0;  // the value behind the GET_HW_T answer
  uint32_t bootStart = 0;
  uint32_t bootEnd = 0;  // first address after the bootloader area
  uint32_t tableAddress = 0;
  bool tableInWords = false;
  int32_t noteAddress = -1;  // -1: the unit keeps no note
  uint32_t programStart = 0;
  uint32_t imageLimit = 0;
};

constexpr int kTableSize = 48;
constexpr int kTableWordsSize = 44;
constexpr int kNoteSize = 128;
constexpr int kDataSpaceSize = 0x10000;
constexpr int kSerialEeSize = 0x4000;
constexpr int kDirectEeSize = 0x8000;

struct TUnitImage {
  TUnitIdentity id;
  TUnitLayout layout;
  int pageSize = 128;  // physical flash page of the processor
  std::vector<uint8_t> flash;
  std::vector<uint8_t> dataSpace = std::vector<uint8_t>(kDataSpaceSize, 0);
  std::vector<uint8_t> serialEe = std::vector<uint8_t>(kSerialEeSize, 0xFF);
  std::vector<uint8_t> directEe = std::vector<uint8_t>(kDirectEeSize, 0xFF);
  uint8_t fuses[16] = {};
  int fuseCount = 0;
  // Bytes 0-7 that the processor needs to reach its bootloader (dsPIC: a goto;
  // SH-2: reset vector). Empty for families that start in the bootloader anyway.
  std::vector<uint8_t> bootVector;

  // Recomputes the layout from the identity and the flash size.
  void ComputeLayout();
  // Writes the AVR boot head (last 6 bytes of flash) from the identity.
  void WriteBootHead();

  // The HW table as 48 logical bytes (word format: bytes 30-47 from the words,
  // the rest 0xFF), and back (word format: bytes 0-7 of the words are taken from
  // appVector, 8 bytes, or left as they are when appVector is null).
  void ReadTable(uint8_t out[kTableSize]) const;
  void WriteTable(const uint8_t table[kTableSize], const uint8_t* appVector = nullptr);
  void SetTableByte(int index, uint8_t value);
  void SetTableBytes(int index, const uint8_t* bytes, int n);
  void SetLastProgTime(uint32_t secondsSince1970);
  uint8_t TableByte(int index) const;
  void ReadNote(uint8_t out[kNoteSize]) const;
  void WriteNote(const uint8_t note[kNoteSize]);

  bool InBootArea(uint32_t address) const { return address >= layout.bootStart && address < layout.bootEnd; }
};
