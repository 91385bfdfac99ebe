/*
 * Places a unit's bootloader area, HW table, note and image limit in flash for each family, then
 * reads and writes the table and note at those places. ComputeLayout must run before the other
 * methods, since they index flash at layout addresses directly. The table accessors translate
 * between 48 logical bytes and the word format, so SetTableByte, SetTableBytes and TableByte each
 * read the whole table, change it and write it back.
 */
#include "unit_image.h"

#include <algorithm>
#include <cstring>

void TUnitImage::ComputeLayout() {
  TUnitLayout l;
  const uint32_t size = static_cast<uint32_t>(flash.size());
  const uint32_t bootBytes = 256u * id.bootPages;
  switch (id.family) {
    // Example, m328 (0x8000 bytes, 8 boot pages): bootStart 0x7800, table 0x77D0, and with proc
    // 0x15 the note and image limit at 0x7700; flashTop is 0x7F00.
    case UNIT_AVR:
      l.flashTop = size - 256;
      l.bootStart = size - bootBytes;
      l.bootEnd = size;
      l.tableAddress = l.bootStart - kTableSize;
      l.noteAddress = (id.procCode == 0x15 || id.procCode == 0x19) ? static_cast<int32_t>(l.bootStart - 256)
                                                                    : static_cast<int32_t>(l.tableAddress - kNoteSize);
      l.imageLimit = static_cast<uint32_t>(l.noteAddress);
      break;
    // Example, 0x10000 bytes with 8 boot pages: bootStart 0xF800, table 0xF7D4, image limit
    // 0xF6D4.
    case UNIT_DSPIC:
      l.flashTop = size;
      l.bootStart = size - bootBytes;
      l.bootEnd = size;
      l.tableAddress = l.bootStart - kTableWordsSize;
      l.tableInWords = true;
      l.noteAddress = -1;
      l.imageLimit = l.tableAddress - 256;
      break;
    case UNIT_SH2:
      l.flashTop = size;
      l.bootStart = 0x3D000;
      l.bootEnd = size;
      l.tableAddress = 0xFD4;
      l.tableInWords = true;
      l.noteAddress = 0xF54;
      l.imageLimit = size;
      break;
    default:
      l.flashTop = size;
      l.bootStart = 0;
      l.bootEnd = 0x8000;
      l.tableAddress = 0x8000;
      l.noteAddress = 0x8030;
      l.programStart = 0xC000;
      l.imageLimit = size;
      break;
  }
  layout = l;
}

void TUnitImage::WriteBootHead() {
  // Only AVR units carry a boot head; its six fields are the same as bytes 0-5 of DefaultTable's
  // table.
  if (id.family != UNIT_AVR || flash.size() < 6) return;
  uint8_t* head = flash.data() + flash.size() - 6;
  head[0] = id.blVersion;
  head[1] = id.bootPages;
  head[2] = static_cast<uint8_t>(id.hwKey);
  head[3] = static_cast<uint8_t>(id.hwKey >> 8);
  head[4] = id.customer;
  head[5] = id.procCode;
}

void TUnitImage::ReadTable(uint8_t out[kTableSize]) const {
  const uint8_t* t = flash.data() + layout.tableAddress;
  if (!layout.tableInWords) {
    std::memcpy(out, t, kTableSize);
    return;
  }
  // Bytes 0-29 have no place in the word format, so they read as 0xFF.
  std::memset(out, 0xFF, kTableSize);
  // Words 2..10 carry table bytes 30..47, two per word.
  for (int w = 2; w <= 10; ++w) {
    // Word w starts at offset 4w: word 2 gives bytes 30-31 from offsets 8-9, and word 10 gives
    // bytes 46-47 from offsets 40-41.
    out[30 + (w - 2) * 2] = t[w * 4];
    out[31 + (w - 2) * 2] = t[w * 4 + 1];
  }
}

void TUnitImage::WriteTable(const uint8_t table[kTableSize], const uint8_t* appVector) {
  uint8_t* t = flash.data() + layout.tableAddress;
  if (!layout.tableInWords) {
    std::memcpy(t, table, kTableSize);
    return;
  }
  // Words 0-1 carry the application's own first 8 bytes as they stand.
  if (appVector) std::memcpy(t, appVector, 8);
  for (int w = 2; w <= 10; ++w) {
    t[w * 4] = table[30 + (w - 2) * 2];
    t[w * 4 + 1] = table[31 + (w - 2) * 2];
    t[w * 4 + 2] = 0xFF;
    t[w * 4 + 3] = 0x00;
  }
}

// On the word format a change to a byte below 30 is lost, because WriteTable stores only bytes
// 30-47 there. It is called without appVector, so words 0-1 keep their values.
void TUnitImage::SetTableByte(int index, uint8_t value) {
  uint8_t table[kTableSize];
  ReadTable(table);
  table[index] = value;
  WriteTable(table);
}

void TUnitImage::SetTableBytes(int index, const uint8_t* bytes, int n) {
  uint8_t table[kTableSize];
  ReadTable(table);
  // Bytes that would land past 47 are cut off rather than written.
  for (int i = 0; i < n && index + i < kTableSize; ++i) table[index + i] = bytes[i];
  WriteTable(table);
}

void TUnitImage::SetLastProgTime(uint32_t secondsSince1970) {
  // Least significant byte first, into table bytes 34-37.
  const uint8_t bytes[4] = {static_cast<uint8_t>(secondsSince1970), static_cast<uint8_t>(secondsSince1970 >> 8),
                            static_cast<uint8_t>(secondsSince1970 >> 16), static_cast<uint8_t>(secondsSince1970 >> 24)};
  SetTableBytes(34, bytes, 4);
}

uint8_t TUnitImage::TableByte(int index) const {
  uint8_t table[kTableSize];
  ReadTable(table);
  return table[index];
}

void TUnitImage::ReadNote(uint8_t out[kNoteSize]) const {
  // Families without a note read 128 zero bytes, and WriteNote ignores the call.
  if (layout.noteAddress < 0) {
    std::memset(out, 0, kNoteSize);
    return;
  }
  std::memcpy(out, flash.data() + layout.noteAddress, kNoteSize);
}

void TUnitImage::WriteNote(const uint8_t note[kNoteSize]) {
  if (layout.noteAddress < 0) return;
  std::memcpy(flash.data() + layout.noteAddress, note, kNoteSize);
}
