// Which EEPROM each unit offers, by hardware key, processor and command set.

#include <gtest/gtest.h>

#include "device/ee_memory.h"
#include "device/hw_table.h"

namespace {

// Builds a head that passes the validity checks: table valid and firmware correct. Only key,
// family, processor code and command-set level vary between rows, and the invalid-unit test
// changes tableState or firmwareState afterwards.
TDeviceHead ValidHead(uint16_t key, int family, uint8_t procCode, int level) {
  TDeviceHead head;
  head.hwKey = key;
  head.family = family;
  head.procCode = procCode;
  head.commandSetLevel = level;
  head.tableState = TABLE_VALID;
  head.firmwareState = FIRMWARE_CORRECT;
  return head;
}

// Each row ties one head to the whole result. The return value must equal eeAccess, binLengthLimit
// must equal eeSize, and FormatEeInfo turns kind and size into the label, e.g. kind 3 with 0x8000
// gives "EE:32kB (SPI)". Key 0x5306 appears at levels 1 and 6 to show the command-set level
// choosing the kind: SPI with access 1 at level 1, direct with access 3 at level 6.
TEST(EvaluateMemory, Rows) {
  struct {
    uint16_t key;
    int family;
    uint8_t procCode;
    int level;
    int kind, size, access;
    bool twiKnown;
    const char* info;
  } cases[] = {
      {0x0085, FAMILY_AVR, 0x15, 1, 1, 0x4000, 3, true, "EE:16kB (TWI)"},
      {0x4583, FAMILY_AVR, 0x07, 1, 1, 0x4000, 3, true, "EE:16kB (TWI)"},
      {0x0110, FAMILY_AVR, 0x17, 1, 2, 0x4000, 3, true, "EE:16kB (TWI)"},
      {0x0111, FAMILY_AVR, 0x19, 1, 2, 0x4000, 3, true, "EE:16kB (TWI)"},
      {0x4069, FAMILY_AVR, 0x05, 1, 4, 0x4000, 3, true, "EE:16kB (unkn.)"},
      {0x5308, FAMILY_AVR, 0x27, 1, 4, 0x4000, 3, true, "EE:16kB (unkn.)"},
      {0x5306, FAMILY_SH2, 0x82, 6, 255, 0x8000, 3, false, "EE:32kB (direct)"},
      {0x5310, FAMILY_SH2, 0x82, 14, 255, 0x8000, 3, false, "EE:32kB (direct)"},
      {0x5306, FAMILY_SH2, 0x82, 1, 3, 0x8000, 1, false, "EE:32kB (SPI)"},
      {0x5309, FAMILY_AVR, 0x07, 5, 3, 0x8000, 1, true, "EE:32kB (SPI)"},
      {0x7000, FAMILY_SAMC, 0xA0, 2, 255, 0x8000, 3, false, "EE:32kB (direct)"},
      {0x7000, FAMILY_SAMC, 0xA0, 1, 0, 0, 0, false, "EE:0kB (unkn.)"},
      {0x6002, FAMILY_DSPIC, 0x72, 1, 0, 0, 1, false, "EE:0kB (unkn.)"},
      {0x0067, FAMILY_AVR, 0x07, 1, 0, 0, 0, true, "EE:0kB (unkn.)"},
      {0xFE01, FAMILY_AVR, 0x15, 1, 0, 0, 0, true, "EE:0kB (unkn.)"},
  };
  for (const auto& c : cases) {
    const TDeviceHead head = ValidHead(c.key, c.family, c.procCode, c.level);
    // A fresh table per row keeps a row from reading fields left by the one before.
    TMemoryTable table;
    SCOPED_TRACE(testing::Message() << std::hex << "key " << c.key << std::dec << " level " << c.level);
    EXPECT_EQ(EvaluateMemory(head, true, table), c.access);
    EXPECT_EQ(table.eeAccess, c.access);
    EXPECT_EQ(table.eeKind, c.kind);
    EXPECT_EQ(table.eeSize, c.size);
    EXPECT_EQ(table.binLengthLimit, c.size);
    EXPECT_EQ(table.twiKnown, c.twiKnown);
    EXPECT_EQ(FormatEeInfo(table.eeKind, table.eeSize), c.info);
  }
}

// One table is reused for three evaluations, so each expectation reads what the latest call wrote.
// Key 0x0085 with processor 0x15 yields one TWI kind and port value; key 0x0110 yields another
// kind, and so another port value.
TEST(EvaluateMemory, TwiRegistersAndPortValues) {
  TMemoryTable table;
  EvaluateMemory(ValidHead(0x0085, FAMILY_AVR, 0x15, 1), true, table);
  EXPECT_EQ(table.processorId, 0x15);
  EXPECT_EQ(table.twi.port, 0x28);
  EXPECT_EQ(table.twi.twbr, 0xB8);
  EXPECT_EQ(table.twi.twdr, 0xBB);
  EXPECT_EQ(table.twi.twcr, 0xBC);
  EXPECT_EQ(TwiPortValue(table.eeKind), 0x03);

  EvaluateMemory(ValidHead(0x0110, FAMILY_AVR, 0x16, 1), true, table);
  EXPECT_EQ(table.twi.port, 0x2B);
  EXPECT_EQ(TwiPortValue(table.eeKind), 0x30);

  // FindTwiRegisters is also asked directly: it fills the registers and returns true for codes it
  // knows, and returns false for 0x03.
  TTwiRegisters regs;
  ASSERT_TRUE(FindTwiRegisters(0x05, &regs));
  EXPECT_EQ(regs.port, 0x35);
  EXPECT_EQ(regs.twbr, 0x20);
  EXPECT_EQ(regs.twdr, 0x23);
  EXPECT_EQ(regs.twcr, 0x56);
  ASSERT_TRUE(FindTwiRegisters(0x06, &regs));
  EXPECT_EQ(regs.twbr, 0x70);
  EXPECT_EQ(regs.twdr, 0x73);
  EXPECT_EQ(regs.twcr, 0x74);
  EXPECT_TRUE(FindTwiRegisters(0x27, &regs));
  EXPECT_FALSE(FindTwiRegisters(0x03, &regs));

  // Here processorId combines the processor code in the high byte with procSubtype in the low
  // byte: 0x82 and 0x47 give 0x8247.
  TDeviceHead sh2 = ValidHead(0x5306, FAMILY_SH2, 0x82, 6);
  sh2.procSubtype = 0x47;
  EvaluateMemory(sh2, true, table);
  EXPECT_EQ(table.processorId, 0x8247);
}

// What the window offers is what the CLI accepts: both ask OffersByteAccess
// and OffersEeTransfer. A TWI EEPROM is offered exactly where its registers
// are known, so no offered transfer fails for want of them; the codes with
// bit 3 set are the same chips as without it.
TEST(EvaluateMemory, OfferedWhereTheUnitCanBeReached) {
  struct {
    uint16_t key;
    uint8_t procCode;
    bool bytes, transfer;
    int twbr;  // of the registers found; 0 when none
  } cases[] = {
      {0x0111, 0x19, true, true, 0xB8},  // ATmega328PB: the ATmega328's registers
      {0x0111, 0x15, true, true, 0xB8},
      {0x0085, 0x0E, true, true, 0x70},  // ATmega64
      {0x0085, 0x0F, true, true, 0x70},  // ATmega128
      {0x0110, 0x1E, true, true, 0xB8},  // AT90CAN64
      {0x0110, 0x1F, true, true, 0xB8},  // AT90CAN128
      {0x4069, 0x2F, true, true, 0xB8},  // ATmega1284
      {0x0085, 0x03, true, false, 0},    // ATmega8: no TWI registers known
      {0x0085, 0x11, true, false, 0},
      {0x0067, 0x15, false, false, 0xB8},  // a key without EEPROM
  };
  // Key 0x0067 still gets registers (twbr 0xB8) but is offered nothing, since in the Rows test
  // that key evaluates to EEPROM kind 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "key " << c.key << " processor " << int{c.procCode});
    TMemoryTable table;
    EvaluateMemory(ValidHead(c.key, FAMILY_AVR, c.procCode, 1), true, table);
    EXPECT_EQ(OffersByteAccess(table), c.bytes);
    EXPECT_EQ(OffersEeTransfer(table), c.transfer);
    EXPECT_EQ(table.twi.twbr, c.twbr);
  }
  // The dsPIC head gets byte access but no transfer. The same table is then overwritten by the SH2
  // evaluation.
  TMemoryTable table;
  EvaluateMemory(ValidHead(0x6002, FAMILY_DSPIC, 0x72, 1), true, table);
  EXPECT_TRUE(OffersByteAccess(table));
  EXPECT_FALSE(OffersEeTransfer(table));
  EvaluateMemory(ValidHead(0x5306, FAMILY_SH2, 0x82, 6), true, table);
  EXPECT_TRUE(OffersEeTransfer(table)) << "direct: no TWI registers needed";
}

// With the validity argument false the call returns 0 and clears kind and size, but leaves
// binLengthLimit untouched.
TEST(EvaluateMemory, NothingOfferedWithoutAValidUnit) {
  TMemoryTable table;
  table.binLengthLimit = 0x4000;  // from an earlier unit
  TDeviceHead head = ValidHead(0x0085, FAMILY_AVR, 0x15, 1);
  EXPECT_EQ(EvaluateMemory(head, false, table), 0);
  EXPECT_EQ(table.eeKind, 0);
  EXPECT_EQ(table.eeSize, 0);
  EXPECT_EQ(table.binLengthLimit, 0x4000);  // left as it was

  // An unknown firmwareState value gives 0, while FIRMWARE_EMPTY still evaluates to access 3. A
  // table not read gives 0 again and resets eeAccess.
  head.firmwareState = 8;
  EXPECT_EQ(EvaluateMemory(head, true, table), 0);
  head.firmwareState = FIRMWARE_EMPTY;
  EXPECT_EQ(EvaluateMemory(head, true, table), 3);
  head.tableState = TABLE_NOT_READ;
  EXPECT_EQ(EvaluateMemory(head, true, table), 0);
  EXPECT_EQ(table.eeAccess, 0);
}

}  // namespace
