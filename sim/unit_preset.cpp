/*
 * Builds the fixed list of simulated units and turns one of them into a ready TUnitImage.
 * MakePresets assembles the entries once through the Avr and Other helpers. UnitPresets keeps them
 * for the whole run, and FindUnitPreset hands out pointers into that list. BuildUnitImage fills a
 * blank 0xFF flash in a fixed order: layout, bootloader area, boot head and boot vector, then,
 * unless the unit is empty, the application, HW table and note.
 */
#include "unit_preset.h"

#include <cstdio>
#include <cstring>

namespace {

// Every AVR entry erases and writes a page in 4 ms; customer, subtype and device id stay 0.
TUnitPreset Avr(const char* name, const char* summary, uint8_t proc, uint16_t key, uint8_t blVersion,
                uint8_t bootPages, uint32_t flashSize, int pageSize, int form) {
  TUnitPreset p;
  p.name = name;
  p.summary = summary;
  p.id.family = UNIT_AVR;
  p.id.procCode = proc;
  p.id.hwKey = key;
  p.id.blVersion = blVersion;
  p.id.bootPages = bootPages;
  p.id.hwAnswerForm = form;
  p.flashSize = flashSize;
  p.pageSize = pageSize;
  p.pageEraseUs = 4000;
  p.pageWriteUs = 4000;
  return p;
}

// The other families always give the 14-byte GET_HW_T answer; their page times stay 0 until the
// caller sets them.
TUnitPreset Other(const char* name, const char* summary, int family, uint8_t proc, uint8_t subtype, uint16_t deviceId,
                  uint16_t key, uint8_t blVersion, uint8_t bootPages, uint32_t flashSize, int pageSize) {
  TUnitPreset p;
  p.name = name;
  p.summary = summary;
  p.id.family = family;
  p.id.procCode = proc;
  p.id.procSubtype = subtype;
  p.id.deviceId = deviceId;
  p.id.hwKey = key;
  p.id.blVersion = blVersion;
  p.id.bootPages = bootPages;
  p.id.hwAnswerForm = 14;
  p.flashSize = flashSize;
  p.pageSize = pageSize;
  return p;
}

// Callers pass at most 16 bytes, the size of fuses; fuseCount becomes the number of bytes passed.
void SetFuses(TUnitPreset& p, std::initializer_list<uint8_t> bytes) {
  p.fuseCount = 0;
  for (uint8_t b : bytes) p.fuses[p.fuseCount++] = b;
}

void SetTwi(TUnitPreset& p, uint16_t port, uint16_t twbr, uint16_t twdr, uint16_t twcr) {
  p.twi = true;
  p.twiRegs = {port, twbr, twdr, twcr, 0x03};
}

// The order of this list is the order in which --list-presets prints the units.
std::vector<TUnitPreset> MakePresets() {
  std::vector<TUnitPreset> all;

  TUnitPreset m328 = Avr("m328", "ATmega328, key 0x0085, ADVANCED HS, TWI EEPROM 16 KiB", 0x15, 0x0085, 0x0A, 8,
                         0x8000, 128, 2);
  SetFuses(m328, {0xE6, 0xFF, 0xFC, 0xD2});  // low, lock, extended, high
  SetTwi(m328, 0x28, 0xB8, 0xBB, 0xBC);
  all.push_back(m328);

  TUnitPreset m128 = Avr("m128", "ATmega128, key 0x1088, ADVANCED, 3-byte addresses, TWI EEPROM", 0x07, 0x1088, 0x02,
                         16, 0x20000, 256, 2);
  SetFuses(m128, {0x2E, 0xFF, 0xFF, 0xC8});
  SetTwi(m128, 0x35, 0x70, 0x73, 0x74);
  all.push_back(m128);

  TUnitPreset m32 = Avr("m32-basic", "ATmega32 at level 0 (BASIC): one-byte GET_HW_T, no fuses, read-back verify",
                        0x05, 0x0048, 0x00, 8, 0x8000, 128, 1);
  SetTwi(m32, 0x35, 0x20, 0x23, 0x56);
  all.push_back(m32);

  TUnitPreset probe = Avr("avr-probe", "AVR of an unknown type (0x08): the host must probe its 128-byte page", 0x08,
                          0x0064, 0x02, 8, 0x8000, 128, 2);
  SetFuses(probe, {0x2E, 0xFF, 0xFF, 0xC9});
  all.push_back(probe);

  TUnitPreset dspic = Other("dspic4011", "dsPIC30F4011 (0x72/0x24), key 0x6002, ADVANCED", UNIT_DSPIC, 0x72, 0x24,
                            0x0101, 0x6002, 0x02, 8, 0x10000, 128);
  SetFuses(dspic, {0x01, 0xC3, 0x3F, 0x00, 0x87, 0x87, 0x03, 0xC0, 0x03, 0x00, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
  dspic.pageEraseUs = 2000;
  dspic.pageWriteUs = 2000;
  all.push_back(dspic);

  TUnitPreset sh2 = Other("sh7047", "SH-2 sh7047 (0x82/0x47), key 0x5306, ADVANCED REV HS, direct EE 32 KiB", UNIT_SH2,
                          0x82, 0x47, 0x7047, 0x5306, 0x1A, 48, 0x40000, 128);
  SetFuses(sh2, {0x80});
  sh2.directEe = true;
  sh2.pageEraseUs = 8000;
  sh2.pageWriteUs = 3000;
  all.push_back(sh2);

  // User row: BOOTPROT 0 (32 KiB = 128 boot pages), no EEPROM emulation, BOD
  // level 39, bits 16:15 = 1, bit 41 set, no region locks; then security 0.
  TUnitPreset samc = Other("samc21", "SAM C21 (0xA0/0x17), key 0x7000, ADVANCED REV HS, direct EE 32 KiB", UNIT_SAMC,
                           0xA0, 0x17, 0x1100, 0x7000, 0x1A, 128, 0x40000, 256);
  SetFuses(samc, {0xF8, 0xA7, 0x00, 0xF3, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
  samc.directEe = true;
  samc.pageEraseUs = 2000;
  samc.pageWriteUs = 1500;
  all.push_back(samc);

  // Copied after samc is complete, so the tunnel shares its identity, fuses, flash and page times.
  // It differs only in name, summary, bootloader version and the inner preset, named m328.
  TUnitPreset tunnel = samc;
  tunnel.name = "tunnel";
  tunnel.summary = "SAM C21 at level 14 (TUNNEL) relaying to an ATmega328 (m328) behind it";
  tunnel.id.blVersion = 0x3A;
  tunnel.inner = "m328";
  all.push_back(tunnel);
  return all;
}

void FillBootArea(TUnitImage& image) {
  // Deterministic stand-in for the bootloader's code, different per key.
  uint32_t x = 0x2545F491u ^ image.id.hwKey ^ (static_cast<uint32_t>(image.id.procCode) << 16);
  // One linear congruential step per byte. The loop also stops at the flash end, so a boot area
  // reaching past flash is filled only up to that end.
  for (uint32_t a = image.layout.bootStart; a < image.layout.bootEnd && a < image.flash.size(); ++a) {
    x = x * 1664525u + 1013904223u;
    image.flash[a] = static_cast<uint8_t>(x >> 24);
  }
}

// Writes flash bytes 0-7, which lie outside the bootloader area for dsPIC and SH-2. Example, dsPIC
// with bootStart 0xF800: pc is 0x7C00, so the vector starts 0x00, 0x7C, then 0x04, 0x00, then
// pc>>16 = 0x00.
void SetBootVector(TUnitImage& image) {
  const uint32_t boot = image.layout.bootStart;
  if (image.id.family == UNIT_DSPIC) {
    const uint32_t pc = boot / 2;  // program counter units
    image.bootVector = {static_cast<uint8_t>(pc), static_cast<uint8_t>(pc >> 8), 0x04, 0x00,
                        static_cast<uint8_t>(pc >> 16), 0x00, 0x00, 0x00};
  } else if (image.id.family == UNIT_SH2) {
    image.bootVector = {0x00, 0x03, 0xD0, 0x00, 0xFF, 0xFF, 0xF0, 0x00};  // PC 0x3D000, SP 0xFFFFF000
  } else {
    // AVR and SAM C21 get no vector, so flash bytes 0-7 stay as they are.
    image.bootVector.clear();
  }
  for (size_t i = 0; i < image.bootVector.size(); ++i) image.flash[i] = image.bootVector[i];
}

void FillApplication(TUnitImage& image) {
  // Bytes 0-7 stay the bootloader's vector where the processor needs one.
  const uint32_t start = image.layout.programStart + static_cast<uint32_t>(image.bootVector.size());
  // At most 1024 bytes, cut at imageLimit. Example, dsPIC: start 8, end 1032; SAM C21: 0xC000 to
  // 0xC400. Each byte is the low byte of a*7+3.
  const uint32_t end = start + 1024 < image.layout.imageLimit ? start + 1024 : image.layout.imageLimit;
  for (uint32_t a = start; a < end; ++a) image.flash[a] = static_cast<uint8_t>(a * 7 + 3);
}

}  // namespace

// Built on the first call and kept until exit, so pointers from FindUnitPreset stay valid.
const std::vector<TUnitPreset>& UnitPresets() {
  static const std::vector<TUnitPreset> presets = MakePresets();
  return presets;
}

// Returns the first preset whose name matches exactly; an empty name finds none, since every
// preset has a name.
const TUnitPreset* FindUnitPreset(const std::string& name) {
  for (const TUnitPreset& p : UnitPresets())
    if (name == p.name) return &p;
  return nullptr;
}

// Starts all 0xFF. Only AVR units get the identity bytes 0-5 and the customer at byte 28, and only
// key 0x1088 gets byte 29, with its complement in byte 27.
void DefaultTable(const TUnitImage& image, uint8_t table[kTableSize]) {
  std::memset(table, 0xFF, kTableSize);
  const TUnitIdentity& id = image.id;
  if (id.family == UNIT_AVR) {
    table[0] = id.blVersion;
    table[1] = id.bootPages;
    table[2] = static_cast<uint8_t>(id.hwKey);
    table[3] = static_cast<uint8_t>(id.hwKey >> 8);
    table[4] = id.customer;
    table[5] = id.procCode;
    table[28] = id.customer;
  }
  if (id.hwKey == 0x1088) {
    table[29] = 0x5C;
    table[27] = static_cast<uint8_t>(~0x5C);
  }
  const uint8_t mark[4] = {0x41, 12, 3, 24};  // 240312A
  std::memcpy(table + 30, mark, 4);
  const uint32_t when = 1710237600u;  // 2024-03-12 10:00:00 UTC
  // The programming time goes into bytes 34-37, least significant first, the place SetLastProgTime
  // uses; byte 47 gets the run mark 0xA5.
  for (int i = 0; i < 4; ++i) table[34 + i] = static_cast<uint8_t>(when >> (8 * i));
  const uint8_t serial[8] = {0x5A, 1, 30, 15, 10, 12, 3, 24};
  std::memcpy(table + 38, serial, 8);
  table[46] = 0x00;
  table[47] = 0xA5;
}

void ProtectCode(TUnitImage& image) {
  struct TProtection {
    int family;
    int byte;
    uint8_t clear, set;
  };
  // Where each family keeps its protection among the fuse bytes it reports.
  constexpr TProtection kProtections[] = {
      {UNIT_AVR, 1, 0x03, 0x00},    // lock bits 1:0 programmed (0)
      {UNIT_DSPIC, 10, 0x02, 0x00}, // GCP programmed (0)
      {UNIT_SAMC, 8, 0x00, 0x01},   // security bit set
  };
  for (const TProtection& p : kProtections) {
    // Skips other families and units whose fuse list is too short, such as m32-basic with no
    // fuses. Examples: the m328 lock byte 0xFF becomes 0xFC, dsPIC byte 10 goes from 0x03 to 0x01,
    // and SAM C21 byte 8 goes from 0x00 to 0x01.
    if (p.family != image.id.family || p.byte >= image.fuseCount) continue;
    image.fuses[p.byte] = static_cast<uint8_t>((image.fuses[p.byte] & ~p.clear) | p.set);
  }
}

TUnitImage BuildUnitImage(const TUnitPreset& preset, bool empty) {
  TUnitImage image;
  image.id = preset.id;
  image.pageSize = preset.pageSize;
  image.flash.assign(preset.flashSize, 0xFF);
  std::memcpy(image.fuses, preset.fuses, sizeof(image.fuses));
  image.fuseCount = preset.fuseCount;
  // Layout comes first, since every step below addresses flash through it.
  image.ComputeLayout();
  FillBootArea(image);
  image.WriteBootHead();
  // Runs before FillApplication, which starts its pattern after the vector's bytes.
  SetBootVector(image);
  if (image.layout.tableInWords) {
    // The word format is all 0xFF when nothing was ever programmed.
    std::memset(image.flash.data() + image.layout.tableAddress, 0xFF, kTableWordsSize);
  }
  // An empty unit keeps 0xFF in its application area, table and note, though AVR units still carry
  // their boot head.
  if (empty) return image;

  FillApplication(image);
  uint8_t table[kTableSize];
  DefaultTable(image, table);
  uint8_t appVector[8];
  // The same a*7+3 pattern FillApplication uses, here for addresses 0-7. It is stored in the
  // table's words 0-1 on the word format and ignored otherwise.
  for (int i = 0; i < 8; ++i) appVector[i] = static_cast<uint8_t>(i * 7 + 3);
  image.WriteTable(table, appVector);
  uint8_t note[kNoteSize] = {};
  // note starts zeroed, so the text is followed by zero bytes up to 128; snprintf cuts a name that
  // does not fit.
  std::snprintf(reinterpret_cast<char*>(note), sizeof(note), "simulated unit %s", preset.name);
  image.WriteNote(note);
  return image;
}
