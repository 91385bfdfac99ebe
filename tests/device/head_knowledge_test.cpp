// Decoding what a unit reports about itself: processor, command set, layout,
// HW table state, firmware findings and fuses.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/command_set.h"
#include "device/fuse_check.h"
#include "device/head_answer.h"
#include "device/hw_table.h"
#include "device/memory_layout.h"
#include "device/processor_table.h"

namespace {

// Each row gives the type code passed to IdentifyProcessor, with the family and subtype already
// set in the head, and the name and page size that the call must set.
TEST(IdentifyProcessor, Table) {
  // Codes that differ only in bit 3, such as 0x06 and 0x0E or 0x17 and 0x1F, name the same
  // processor.
  struct {
    uint8_t type;
    int family;
    uint8_t subtype;
    const char* name;
    // A code in a family's range with the wrong family in the head, such as 0x72 with FAMILY_AVR,
    // gives that range's unknown name and page size -1, while a right family with an unknown
    // subtype keeps its page size.
    int pageSize;
  } cases[] = {
      {0x02, FAMILY_AVR, 0, "(Atmel) ATtiny828", 64},
      {0x03, FAMILY_AVR, 0, "(Atmel) ATMega8", 64},
      {0x04, FAMILY_AVR, 0, "(Atmel) ATMega16", 128},
      {0x05, FAMILY_AVR, 0, "(Atmel) ATMega32", 128},
      {0x06, FAMILY_AVR, 0, "(Atmel) ATMega64", 256},
      {0x0E, FAMILY_AVR, 0, "(Atmel) ATMega64", 256},
      {0x07, FAMILY_AVR, 0, "(Atmel) ATMega128", 256},
      {0x0F, FAMILY_AVR, 0, "(Atmel) ATMega128", 256},
      {0x15, FAMILY_AVR, 0, "(Atmel) ATMega328", 128},
      {0x16, FAMILY_AVR, 0, "(Atmel) AT90CAN64", 256},
      {0x1E, FAMILY_AVR, 0, "(Atmel) AT90CAN64", 256},
      {0x17, FAMILY_AVR, 0, "(Atmel) AT90CAN128", 256},
      {0x1F, FAMILY_AVR, 0, "(Atmel) AT90CAN128", 256},
      {0x19, FAMILY_AVR, 0, "(Atmel) ATMega328PB", 128},
      {0x27, FAMILY_AVR, 0, "(Atmel) ATMega1284", 256},
      {0x2F, FAMILY_AVR, 0, "(Atmel) ATMega1284", 256},
      {0x00, FAMILY_AVR, 0, "unknown Atmel", -1},
      {0x5F, FAMILY_AVR, 0, "unknown Atmel", -1},
      {0x72, FAMILY_DSPIC, 0x02, "(Microchip) dsPIC30F2010 (iddev:0x0b12)", 128},
      {0x72, FAMILY_DSPIC, 0x14, "(Microchip) dsPIC30F3011 (iddev:0x0b12)", 128},
      {0x72, FAMILY_DSPIC, 0x24, "(Microchip) dsPIC30F4011 (iddev:0x0b12)", 128},
      {0x72, FAMILY_DSPIC, 0x99, "unknown Microchip dsPIC", 128},
      {0x72, FAMILY_AVR, 0x02, "unknown Microchip dsPIC", -1},
      {0x60, FAMILY_DSPIC, 0x02, "unknown Microchip", -1},
      {0x82, FAMILY_SH2, 0x47, "(Renesas SH-2) sh7047", 128},
      {0x82, FAMILY_SH2, 0x48, "unknown Rebesas SH-2", 128},
      {0x82, FAMILY_AVR, 0x47, "unknown Rebesas SH-2", -1},
      {0x9F, FAMILY_SH2, 0x47, "unknown Renesas", -1},
      {0xA0, FAMILY_SAMC, 0x17, "(ARM Cortex M0+) ATSAMC21G18", 256},
      {0xA0, FAMILY_SAMC, 0x18, "unknown SAMC21", 256},
      {0xA0, FAMILY_SH2, 0x17, "unknown SAMC21", -1},
      {0xAF, FAMILY_SAMC, 0x17, "unknown SAMC", -1},
      {0xB0, FAMILY_SAMC, 0x17, "unknown processor", -1},
      {0xFF, FAMILY_AVR, 0, "unknown processor", -1},
  };
  for (const auto& c : cases) {
    TDeviceHead head;
    head.family = c.family;
    head.procSubtype = c.subtype;
    // The device id appears in the dsPIC names as iddev:0x0b12.
    head.deviceId = 0x0B12;
    // No case expects 999, so every row shows that the page size is written, with -1 when the
    // processor is not known.
    head.pageSize = 999;
    IdentifyProcessor(head, c.type);
    EXPECT_STREQ(head.procName, c.name) << std::hex << int(c.type);
    EXPECT_EQ(head.pageSize, c.pageSize) << std::hex << int(c.type);
  }
}

// Levels come from the bootloader version and the family together, and the same level can carry a
// different name in each family.
TEST(CommandSet, LevelsAndNames) {
  struct {
    uint8_t blVersion;
    int family;
    int level;
    // The version 0x16 is 22, which gives level 1 on AVR but level 2 on SAM C21, while SH-2 moves
    // from level 1 at 0x12 (18) to level 2 at 0x13 (19).
    const char* name;
  } cases[] = {
      {0x00, FAMILY_AVR, 0, "BASIC"},
      {0x01, FAMILY_AVR, 0, "BASIC"},
      {0x02, FAMILY_AVR, 1, "ADVANCED"},
      {0x0A, FAMILY_AVR, 5, "ADVANCED HS"},
      {0x08, FAMILY_AVR, 4, "unknown"},
      {0x16, FAMILY_AVR, 1, "ADVANCED"},  // above 18 means nothing to AVR units
      {0x3A, FAMILY_AVR, 5, "ADVANCED HS"},
      {0x3A, FAMILY_DSPIC, 5, "ADVANCED HS"},
      {0x12, FAMILY_SH2, 1, "ADVANCED"},  // 18 is not above 18
      {0x13, FAMILY_SH2, 2, "ADVANCED REV"},
      {0x16, FAMILY_SAMC, 2, "ADVANCED REV"},
      {0x1A, FAMILY_SAMC, 6, "ADVANCED REV HS"},
      {0x2F, FAMILY_SH2, 6, "ADVANCED REV HS"},
      {0x30, FAMILY_SH2, 10, "unknown"},
      {0x3A, FAMILY_SAMC, 14, "ADVANCED REV HS+TUNNEL"},
      {0x3A, FAMILY_SH2, 14, "ADVANCED REV HS+TUNNEL"},
  };
  for (const auto& c : cases) {
    const int level = CommandSetLevel(c.blVersion, c.family);
    EXPECT_EQ(level, c.level) << std::hex << int(c.blVersion) << " family " << c.family;
    EXPECT_STREQ(CommandSetName(level, c.family), c.name);
  }
  // Level 14 is named on SH-2 and SAM C21 but is unknown on AVR, and a negative level is unknown
  // as well.
  EXPECT_STREQ(CommandSetName(14, FAMILY_AVR), "unknown");
  EXPECT_STREQ(CommandSetName(-1, FAMILY_AVR), "unknown");
}

// ComputeLayout gets every address from the family, flash top, boot pages, flash blocks and
// processor code, while ProgramStartOf depends on the family alone.
TEST(Layout, PerFamily) {
  struct {
    int family;
    int flashTop;
    uint8_t bootPages;
    uint16_t flashBlocks;
    uint8_t procCode;
    int bootStart, tableAddress, noteAddress, imageLimit;
    uint32_t protectLow, protectHigh;
    // In these rows, AVR and dsPIC images end at the note address, with protection from bootStart
    // to flashTop. SH-2 keeps its table low in flash and images up to flashTop. SAM C21 protects 0
    // to 0x8000, puts its note above the table and programs from 0xC000.
    int programStart;
  } cases[] = {
      // ATmega128: 0x1FF00 top, 4 KiB bootloader
      {FAMILY_AVR, 0x1FF00, 16, 0, 0x07, 0x1F000, 0x1EFD0, 0x1EF50, 0x1EF50, 0x1F000, 0x1FF00, 0},
      // ATmega328: the note lies a page below the bootloader
      {FAMILY_AVR, 0x7F00, 8, 0, 0x15, 0x7800, 0x77D0, 0x7700, 0x7700, 0x7800, 0x7F00, 0},
      {FAMILY_AVR, 0x7F00, 8, 0, 0x19, 0x7800, 0x77D0, 0x7700, 0x7700, 0x7800, 0x7F00, 0},
      {FAMILY_DSPIC, 0x8000, 8, 0x80, 0x72, 0x7800, 0x77D4, 0x76D4, 0x76D4, 0x7800, 0x8000, 0},
      {FAMILY_SH2, 0x40000, 12, 0x400, 0x82, 0x3D000, 0xFD4, 0xF54, 0x40000, 0x3D000, 0x40000, 0},
      {FAMILY_SAMC, 0x40000, 32, 0x400, 0xA0, 0, 0x8000, 0x8030, 0x40000, 0, 0x8000, 0xC000},
  };
  for (const auto& c : cases) {
    TDeviceHead head;
    head.family = c.family;
    head.flashTop = c.flashTop;
    head.bootPages = c.bootPages;
    head.flashBlocks = c.flashBlocks;
    head.procCode = c.procCode;
    ComputeLayout(head);
    SCOPED_TRACE(testing::Message() << "family " << c.family << " code " << int(c.procCode));
    EXPECT_EQ(head.bootStart, c.bootStart);
    EXPECT_EQ(head.tableAddress, c.tableAddress);
    EXPECT_EQ(head.noteAddress, c.noteAddress);
    EXPECT_EQ(head.imageLimit, c.imageLimit);
    EXPECT_EQ(head.protectLow, c.protectLow);
    EXPECT_EQ(head.protectHigh, c.protectHigh);
    EXPECT_EQ(ProgramStartOf(c.family), c.programStart);
  }
}

// CheckBootHead both returns the state and stores it in head.tableState, and the same head is
// reused for the HW answer checks below.
TEST(TableState, BootHeadAndHwAnswer) {
  TDeviceHead head;
  // With all five boot-head fields unset, the table reads as empty.
  head.blVersion = 0xFF, head.bootPages = 0xFF, head.hwKey = 0xFFFF, head.customer = 0xFF, head.procCode = 0xFF;
  EXPECT_EQ(CheckBootHead(head), TABLE_EMPTY);
  EXPECT_EQ(head.tableState, TABLE_EMPTY);
  EXPECT_STREQ(TableStateTrace(head.tableState), "HW table is empty");
  head.procCode = 0x15;  // one byte set: no longer empty, but 255 pages
  EXPECT_EQ(CheckBootHead(head), TABLE_CORRUPTED);
  EXPECT_STREQ(TableStateTrace(head.tableState), "HW table is corrupted");
  // Page counts of 33 and 255 are corrupted, while 32 passes.
  head.bootPages = 33;
  EXPECT_EQ(CheckBootHead(head), TABLE_CORRUPTED);
  head.bootPages = 32;
  EXPECT_EQ(CheckBootHead(head), TABLE_VALID);
  EXPECT_STREQ(TableStateTrace(head.tableState), "");

  struct {
    uint8_t bootPages;
    uint16_t flashBlocks;
    int state;
  } answers[] = {
      {128, 256, TABLE_VALID}, {129, 1024, TABLE_CORRUPTED}, {8, 16, TABLE_VALID}, {9, 17, TABLE_CORRUPTED},
      {0, 0, TABLE_VALID},
  };
  // The head keeps the fields set above, including processor 0x15, and only pages and blocks
  // change from row to row.
  for (const auto& a : answers) {
    head.bootPages = a.bootPages;
    head.flashBlocks = a.flashBlocks;
    EXPECT_EQ(CheckHwAnswer(head), a.state) << int(a.bootPages) << "/" << a.flashBlocks;
  }
}

// Each row starts from an all-0xFF table and changes one byte; byte -1 leaves the table untouched,
// which reads as empty.
TEST(EvaluateFirmware, Findings) {
  struct TCase {
    int byte;  // -1: all 0xFF
    uint8_t value;
    // Some bytes take a range. Byte 45 accepts 100 but not 9 or 101, byte 44 rejects 0 and 13, and
    // byte 42 accepts 23 but not 24. Byte 33 passes at 6 and fails at 5, and byte 30 accepts 0x40
    // and 0xC1 but not 0x3F.
    int state;
  } cases[] = {
      {-1, 0, FIRMWARE_EMPTY},
      {HWT_RUN_MARK, 0xA5, 0},
      {HWT_RUN_MARK, 0x00, FIRMWARE_BAD_RUN_MARK},
      {HWT_FLAG, 0x01, 0},
      {HWT_FLAG, 0x00, 0},
      {HWT_FLAG, 0x02, FIRMWARE_BAD_FLAG},
      {45, 9, FIRMWARE_BAD_SERIAL_DATE},
      {45, 100, 0},
      {45, 101, FIRMWARE_BAD_SERIAL_DATE},
      {44, 13, FIRMWARE_BAD_SERIAL_DATE},
      {44, 0, FIRMWARE_BAD_SERIAL_DATE},
      {43, 32, FIRMWARE_BAD_SERIAL_DATE},
      {42, 24, FIRMWARE_BAD_SERIAL_DATE},
      {42, 23, 0},
      {41, 60, FIRMWARE_BAD_SERIAL_DATE},
      {40, 60, FIRMWARE_BAD_SERIAL_DATE},
      {33, 5, FIRMWARE_BAD_VERSION_MARK},
      {33, 6, 0},
      {32, 13, FIRMWARE_BAD_VERSION_MARK},
      {31, 0, FIRMWARE_BAD_VERSION_MARK},
      {30, 0xC1, 0},
      {30, 0x3F, FIRMWARE_BAD_VERSION_MARK},
      {30, 0x40, 0},
  };
  for (const TCase& c : cases) {
    TDeviceHead head;
    std::memset(head.hwTable, 0xFF, sizeof head.hwTable);
    // Only the byte under test moves away from 0xFF.
    if (c.byte >= 0) head.hwTable[c.byte] = c.value;
    EXPECT_EQ(EvaluateFirmware(head), c.state) << "byte " << c.byte << " = " << int(c.value);
  }

  struct {
    uint32_t time;
    int state;
  } times[] = {{0xFFFFFFFFu, 0}, {999999999u, FIRMWARE_BAD_PROG_TIME}, {1000000000u, 0}, {0, FIRMWARE_BAD_PROG_TIME}};
  for (const auto& t : times) {
    TDeviceHead head;
    std::memset(head.hwTable, 0xFF, sizeof head.hwTable);
    head.hwTable[HWT_RUN_MARK] = RUN_MARK_STABLE;  // not an empty table
    // The time is stored as four bytes, lowest first, so 1000000000 = 0x3B9ACA00 is stored as 00
    // CA 9A 3B. An unset 0xFFFFFFFF and 1000000000 pass, while 999999999 and 0 fail.
    for (int i = 0; i < 4; ++i) head.hwTable[HWT_LAST_PROG_TIME + i] = static_cast<uint8_t>(t.time >> (8 * i));
    EXPECT_EQ(EvaluateFirmware(head), t.state) << t.time;
  }

  TDeviceHead programmed;  // a unit as an upload leaves it
  std::memset(programmed.hwTable, 0xFF, sizeof programmed.hwTable);
  const uint8_t tail[] = {'A', 15, 3, 24, 0x83, 0x5B, 0xF4, 0x65, 0x5A, 3, 7, 9, 14, 15, 3, 24, 0xFF, 0xA5};
  std::memcpy(programmed.hwTable + HWT_VERSION_MARK, tail, sizeof tail);
  // The tail written from HWT_VERSION_MARK on passes every check.
  EXPECT_EQ(EvaluateFirmware(programmed), 0);
  programmed.hwTable[HWT_RUN_MARK] = 0x5A;
  programmed.hwTable[HWT_VERSION_MARK] = 0x20;
  // Findings are bit flags, so two bad marks are reported together, OR-ed.
  EXPECT_EQ(EvaluateFirmware(programmed), FIRMWARE_BAD_RUN_MARK | FIRMWARE_BAD_VERSION_MARK);
}

// TableToWords turns table bytes 30 to 47 into four-byte words, each holding two table bytes and
// then 0xFF and 0x00, after 8 leading bytes left at zero; TableFromWords reads them back.
TEST(TableWords, RoundTrip) {
  TDeviceHead head;
  // Each byte is i*7+1, which is distinct for every i below 256, so a byte that lands in the wrong
  // place is noticed.
  for (int i = 0; i < HWT_SIZE; ++i) head.hwTable[i] = static_cast<uint8_t>(i * 7 + 1);
  uint8_t words[HWT_WORDS_SIZE];
  TableToWords(head, words);
  const uint8_t expected[HWT_WORDS_SIZE] = {
      0, 0, 0, 0, 0, 0, 0, 0,                           // the application's first 8 bytes, filled by the caller
      head.hwTable[30], head.hwTable[31], 0xFF, 0x00,  // version mark
      head.hwTable[32], head.hwTable[33], 0xFF, 0x00,  //
      head.hwTable[34], head.hwTable[35], 0xFF, 0x00,  // last programming time
      head.hwTable[36], head.hwTable[37], 0xFF, 0x00,  //
      head.hwTable[38], head.hwTable[39], 0xFF, 0x00,  // serial number
      head.hwTable[40], head.hwTable[41], 0xFF, 0x00,  //
      head.hwTable[42], head.hwTable[43], 0xFF, 0x00,  //
      head.hwTable[44], head.hwTable[45], 0xFF, 0x00,  //
      head.hwTable[46], head.hwTable[47], 0xFF, 0x00,  // flag, run mark
  };
  EXPECT_EQ(0, std::memcmp(words, expected, sizeof words));

  TDeviceHead back;
  TableFromWords(back, words);
  // Bytes before 30 do not travel in the words, so they come back as 0xFF.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(back.hwTable[i], 0xFF) << i;
  for (int i = 30; i < HWT_SIZE; ++i) EXPECT_EQ(back.hwTable[i], head.hwTable[i]) << i;
}

// AVR fuse bytes: low, lock, extended, high.
struct TAvrFuseCase {
  uint8_t code;
  uint8_t low, lock, extended, high;
  // The fields locked and errors hold the values that head.locked and head.fuseErrors must have
  // after the reply.
  uint8_t locked, errors;
};

TEST(Fuses, Avr) {
  // A lock byte of 0xFC reads as locked, while 0xFF and 0xFE do not.
  const TAvrFuseCase cases[] = {
      {0x07, 0x2E, 0xFC, 0xFF, 0x4F, 1, 0x00},  // ATmega128 set up for an ignition
      {0x07, 0x2E, 0xFF, 0xFF, 0x4F, 0, 0x00},  // lock bits open
      {0x07, 0x2E, 0xFE, 0xFF, 0x4F, 0, 0x00},  // one lock bit only
      {0x07, 0x2E, 0xFC, 0xFF, 0x0F, 1, 0x01},  // high bit 6 (JTAG) programmed
      {0x0F, 0xAE, 0xFC, 0xFF, 0x4F, 1, 0x02},
      {0x03, 0x2E, 0xFC, 0xFF, 0x5F, 1, 0x04},
      {0x04, 0x3F, 0xFC, 0xFF, 0x4F, 1, 0x08},
      {0x15, 0xE6, 0xFC, 0xFC, 0xDF, 1, 0x00},  // ATmega328
      {0x15, 0xE6, 0xFC, 0xFD, 0xDF, 1, 0x02},
      {0x15, 0xE6, 0xFC, 0xFC, 0x9F, 1, 0x04 | 0x01},
      {0x15, 0xE2, 0xFC, 0xFC, 0xDF, 1, 0x08},
      {0x19, 0xE2, 0xFC, 0xFC, 0xDF, 1, 0x00},  // the PB has no clock test
      {0x19, 0xE2, 0xFC, 0xF5, 0x5F, 1, 0x02 | 0x04},
      {0x17, 0x2E, 0xFC, 0xFC, 0x4F, 1, 0x00},  // AT90CAN128
      {0x16, 0x2E, 0xFC, 0xFE, 0x4F, 1, 0x02},
      {0x17, 0x26, 0xFC, 0xFC, 0x4F, 1, 0x0C},
      {0x1F, 0x00, 0xFC, 0x00, 0x4F, 1, 0x00},  // bit-3 twin of 0x17 has no own tests
      {0x27, 0x26, 0xFC, 0xFC, 0x4F, 1, 0x00},  // ATmega1284
      {0x2F, 0x17, 0xFC, 0xFC, 0x4F, 1, 0x00},
      {0x27, 0x2E, 0xFC, 0xFB, 0x4F, 1, 0x0C | 0x02},
      {0x02, 0x00, 0xFC, 0x00, 0x00, 1, 0x01},  // other AVR: only the JTAG test
  };
  for (const TAvrFuseCase& c : cases) {
    TDeviceHead head;
    head.family = FAMILY_AVR;
    head.procCode = c.code;
    // LEVEL_ADVANCED lets the fuses be decoded; at level 0 the results are fixed, as the next test
    // shows.
    head.commandSetLevel = LEVEL_ADVANCED;
    // The four 0xAA bytes and the trailing 0xBB show how much of the reply is stored.
    const uint8_t reply[] = {c.low, c.lock, c.extended, c.high, 0xAA, 0xAA, 0xAA, 0xAA, 0xBB};
    ApplyFuseReply(head, reply, sizeof reply);
    SCOPED_TRACE(testing::Message() << std::hex << "code " << int(c.code) << " low " << int(c.low) << " high "
                                    << int(c.high) << " ext " << int(c.extended));
    EXPECT_EQ(head.locked, c.locked);
    EXPECT_EQ(head.fuseErrors, c.errors);
    EXPECT_EQ(head.fuseBytes[7], 0xAA);
    EXPECT_EQ(head.fuseBytes[8], 0x00);  // AVR keeps 8 bytes
  }
}

// At command-set level 0, DecodeFuses reports locked with no errors for every family, overwriting
// the preset 0 and 0xFF.
TEST(Fuses, LevelZeroIsNeverBlocked) {
  for (int family : {FAMILY_AVR, FAMILY_DSPIC, FAMILY_SH2, FAMILY_SAMC}) {
    TDeviceHead head;
    head.family = family;
    head.procCode = family == FAMILY_SAMC ? 0xA0 : 0x07;
    head.commandSetLevel = 0;
    head.locked = 0;
    head.fuseErrors = 0xFF;
    DecodeFuses(head);
    EXPECT_EQ(head.locked, 1) << family;
    EXPECT_EQ(head.fuseErrors, 0) << family;
  }
}

// On dsPIC, byte 10 of the 16-byte configuration reply decides the lock: 0x01 is locked and 0x03
// is open, with no findings either way. SH-2 keeps only the first byte of its reply, and 0x80
// reads as locked.
TEST(Fuses, DspicAndSh2) {
  TDeviceHead dspic;
  dspic.family = FAMILY_DSPIC;
  dspic.commandSetLevel = LEVEL_ADVANCED;
  uint8_t config[16];
  std::memset(config, 0xFF, sizeof config);
  config[10] = 0x01;  // GCP programmed: code protection on
  ApplyFuseReply(dspic, config, sizeof config);
  EXPECT_EQ(dspic.locked, 1);
  EXPECT_EQ(dspic.fuseErrors, 0);
  config[10] = 0x03;
  ApplyFuseReply(dspic, config, sizeof config);
  EXPECT_EQ(dspic.locked, 0);
  EXPECT_EQ(dspic.fuseErrors, 0);

  TDeviceHead sh2;
  sh2.family = FAMILY_SH2;
  sh2.commandSetLevel = LEVEL_REV;
  const uint8_t reply[] = {0x80, 0x12, 0x34};
  ApplyFuseReply(sh2, reply, sizeof reply);
  EXPECT_EQ(sh2.fuseBytes[0], 0x80);
  EXPECT_EQ(sh2.fuseBytes[1], 0x00);  // one byte kept
  EXPECT_EQ(sh2.locked, 1);
  EXPECT_EQ(sh2.fuseErrors, 0);
}

// A user row that passes every test with an 8 KiB boot protection (32 pages):
// BOOTPROT 2, EEPROM field 7, level 39, bit 14 clear, bits 16:15 = 1, bit 41
// set, bits 26/27 clear, region locks all 1.
constexpr uint64_t kGoodUserRow = 0xFFFF020000008000ull | (39ull << 8) | (7ull << 4) | 2ull;

// Each row is a user row, sent low byte first as the first eight reply bytes, together with the
// head's boot page count that it is checked against.
TEST(Fuses, SamcUserRow) {
  struct {
    uint64_t row;
    int bootPages;
    // Boot protection 2 passes with 32 pages and gives 0x04 with 16, while 7 with 0 pages and 0
    // with 128 both pass. The field at bits 13:8 passes at 24 and 48, flags 0x80 at 18 and 49, and
    // also adds 0x02 at 17.
    uint8_t errors;
  } cases[] = {
      {kGoodUserRow, 32, 0x00},
      {kGoodUserRow, 16, 0x04},
      {(kGoodUserRow & ~7ull) | 7, 0, 0x00},  // no boot protection, no bootloader pages
      {(kGoodUserRow & ~7ull) | 0, 128, 0x00},
      {kGoodUserRow & ~(7ull << 4), 32, 0x08},
      {(kGoodUserRow & ~(0x3Full << 8)) | (17ull << 8), 32, 0x02 | 0x80},
      {(kGoodUserRow & ~(0x3Full << 8)) | (18ull << 8), 32, 0x80},
      {(kGoodUserRow & ~(0x3Full << 8)) | (24ull << 8), 32, 0x00},
      {(kGoodUserRow & ~(0x3Full << 8)) | (48ull << 8), 32, 0x00},
      {(kGoodUserRow & ~(0x3Full << 8)) | (49ull << 8), 32, 0x80},
      {kGoodUserRow | (1ull << 14), 32, 0x02},
      {kGoodUserRow & ~(3ull << 15), 32, 0x02},
      {kGoodUserRow | (3ull << 15), 32, 0x02},
      {kGoodUserRow & ~(1ull << 41), 32, 0x80},
      {kGoodUserRow | (1ull << 26), 32, 0x10},
      {kGoodUserRow | (1ull << 27), 32, 0x10},
      {kGoodUserRow & ~(1ull << 63), 32, 0x20},
      {kGoodUserRow & ~(1ull << 48), 32, 0x20},
  };
  for (const auto& c : cases) {
    TDeviceHead head;
    head.family = FAMILY_SAMC;
    head.procCode = 0xA0;
    head.bootPages = static_cast<uint8_t>(c.bootPages);
    head.commandSetLevel = LEVEL_REV;
    uint8_t reply[9];
    for (int i = 0; i < 8; ++i) reply[i] = static_cast<uint8_t>(c.row >> (8 * i));
    // The ninth reply byte is 1 in every row, and every row expects the unit to read as locked.
    reply[8] = 0x01;
    ApplyFuseReply(head, reply, sizeof reply);
    EXPECT_EQ(head.fuseErrors, c.errors) << std::hex << c.row << " pages " << std::dec << c.bootPages;
    EXPECT_EQ(head.locked, 1);
  }

  TDeviceHead other;  // SAMC processors other than 0xA0 get no user-row tests
  other.family = FAMILY_SAMC;
  other.procCode = 0xA1;
  other.commandSetLevel = LEVEL_REV;
  // An all-zero reply on processor 0xA1 gives no findings and no lock.
  const uint8_t zeros[9] = {};
  ApplyFuseReply(other, zeros, sizeof zeros);
  EXPECT_EQ(other.fuseErrors, 0);
  EXPECT_EQ(other.locked, 0);
}

}  // namespace

namespace {

// DecodeHwAnswer sets the flash top and family from the answer and returns 0, or 1 when there is
// no answer; the head starts as SAM C21 so each row shows that the family is overwritten.
TEST(HwAnswer, MemoryTopAndFamily) {
  struct {
    std::vector<uint8_t> reply;
    int flashTop;
    int family;
  } cases[] = {
      {{0x0F}, 0x1F00, FAMILY_AVR},  // old AVR bootloaders answer one byte
      {{0xFF, 0x00}, 0xFF00, FAMILY_AVR},
      {{0xFF, 0x01, 0, 0, 0, 0, 0, 0}, 0x1FF00, FAMILY_AVR},        // fewer than 9 bytes: AVR
      {{0x7F, 0, 0, 0, 0, 0, 0, 0, 0x15}, 0x7F00, FAMILY_AVR},      // an AVR type byte
      {{0x80, 0, 0, 0, 0, 0, 0, 0, 0x60}, 0x8000, FAMILY_DSPIC},
      {{0x00, 4, 0, 0, 0, 0, 0, 0, 0x9F}, 0x40000, FAMILY_SH2},
      {{0x00, 4, 0, 0, 0, 0, 0, 0, 0xAF}, 0x40000, FAMILY_SAMC},
      {{0x00, 4, 0, 0, 0, 0, 0, 0, 0xB0}, 0x40000, FAMILY_AVR},
  };
  for (const auto& c : cases) {
    TDeviceHead head;
    head.family = FAMILY_SAMC;
    EXPECT_EQ(DecodeHwAnswer(head, c.reply.data(), static_cast<int>(c.reply.size())), 0);
    EXPECT_EQ(head.flashTop, c.flashTop) << c.reply.size();
    EXPECT_EQ(head.family, c.family) << c.reply.size();
  }
  TDeviceHead head;
  EXPECT_EQ(DecodeHwAnswer(head, nullptr, 0), 1);
}

TEST(HwAnswer, UnitDescription) {
  // The 14-byte SH-2 answer maps positions to fields: blocks in bytes 0-1, version in 2, pages in
  // 3, key in 4-5 low first, customer in 7, processor in 8, subtype in 9 and device id in 10-11.
  // Byte 6 and the last two bytes are not checked.
  const uint8_t sh2[HW_ANSWER_SIZE] = {0x00, 0x04, 0x3A, 0x0C, 0x06, 0x53, 0x99, 0xC9, 0x82, 0x47, 0x34, 0x12, 0xEE, 0xEE};
  TDeviceHead head;
  DecodeHwAnswer(head, sh2, sizeof sh2);
  EXPECT_EQ(head.family, FAMILY_SH2);
  EXPECT_EQ(head.flashBlocks, 0x400);
  EXPECT_EQ(head.blVersion, 0x3A);
  EXPECT_EQ(head.bootPages, 0x0C);
  EXPECT_EQ(head.hwKey, 0x5306);
  EXPECT_EQ(head.customer, 0xC9);
  EXPECT_EQ(head.procCode, 0x82);
  EXPECT_EQ(head.procSubtype, 0x47);
  EXPECT_EQ(head.deviceId, 0x1234);

  TDeviceHead shortAnswer;  // a 10-byte answer leaves the device id at 0
  shortAnswer.deviceId = 0x5555;
  // With only 10 bytes, the subtype is still read, but the device id is set to 0 rather than left
  // at 0x5555.
  DecodeHwAnswer(shortAnswer, sh2, 10);
  EXPECT_EQ(shortAnswer.procSubtype, 0x47);
  EXPECT_EQ(shortAnswer.deviceId, 0);

  // The six-byte boot head of an AVR unit, as the expectations below read it, holds version,
  // pages, key low first, customer and processor.
  const uint8_t bootHead[BOOT_HEAD_SIZE] = {0x0A, 0x10, 0x85, 0x00, 0xC9, 0x07};
  TDeviceHead avr;
  DecodeBootHead(avr, bootHead);
  EXPECT_EQ(avr.blVersion, 0x0A);
  EXPECT_EQ(avr.bootPages, 0x10);
  EXPECT_EQ(avr.hwKey, 0x0085);
  EXPECT_EQ(avr.customer, 0xC9);
  EXPECT_EQ(avr.procCode, 0x07);
}

}  // namespace
