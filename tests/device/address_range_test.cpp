// What a unit can address, as the front ends decide it before they send
// anything: the width of SET_ADR per family and flash size, and EEPROM ranges.

#include <gtest/gtest.h>

#include "device/address_range.h"

namespace {

// The same width goes to the link's frames, with the first page of a dsPIC,
// which holds the unit's jump into its bootloader.
TEST(AddressRange, SetAdrWidthDecidesTheReach) {
  struct {
    int family;
    int flashTop;
    long long lastReachable;
    int width;
    bool bootVectorPage;
  } cases[] = {
      {FAMILY_AVR, 0x7F00, 0xFFFF, 2, false},         // ATmega328: two address bytes
      {FAMILY_AVR, 0x1FF00, 0xFFFFFF, 3, false},      // ATmega128: three from 64 KiB of flash on
      {FAMILY_AVR, 0x10000, 0xFFFFFF, 3, false},
      {FAMILY_DSPIC, 0x8000, 0xFFFF, 2, true},
      {FAMILY_SAMC, 0x40000, 0xFFFFFF, 3, false},
      {FAMILY_SH2, 0x40000, 0xFFFFFFFFLL, 4, false},  // four, whatever the flash
      {FAMILY_SH2, 0x8000, 0xFFFFFFFFLL, 4, false},
  };
  for (const auto& c : cases) {
    TDeviceHead head;
    head.family = c.family;
    head.flashTop = c.flashTop;
    const TFrameShape shape = FrameShapeOf(head);
    EXPECT_EQ(shape.addressWidth, c.width) << c.family << " " << c.flashTop;
    EXPECT_EQ(shape.firstPageHoldsBootVector, c.bootVectorPage) << c.family;
    EXPECT_TRUE(UnitCanAddress(head, 0)) << c.family;
    EXPECT_TRUE(UnitCanAddress(head, c.lastReachable)) << c.family;
    EXPECT_FALSE(UnitCanAddress(head, c.lastReachable + 1)) << c.family << " " << c.flashTop;
    EXPECT_FALSE(UnitCanAddress(head, -1));
  }
}

TEST(AddressRange, EeRangesAreCutAtTheEndAndEmptyOnesRefused) {
  TMemoryTable table;
  table.eeAccess = EE_ACCESS_TRANSFER;
  table.eeSize = 1024;
  struct {
    long long from, to;
    TEeRangeVerdict verdict;
    int length;
  } cases[] = {
      {0, 0x3FFF, TEeRangeVerdict::Ok, 1024},  // the window's default range on a 1 KiB EEPROM
      {0x3F0, 0x3FF, TEeRangeVerdict::Ok, 16},
      {5, 5, TEeRangeVerdict::Ok, 1},
      {1023, 2000, TEeRangeVerdict::Ok, 1},
      {1024, 2000, TEeRangeVerdict::StartBeyond, 0},  // read and write alike
      {2000, 3000, TEeRangeVerdict::StartBeyond, 0},
      {0x20, 0x10, TEeRangeVerdict::Reversed, 0},
  };
  for (const auto& c : cases) {
    const TEeRange range = DecideEeRange(table, c.from, c.to);
    EXPECT_EQ(range.verdict, c.verdict) << c.from << ".." << c.to;
    EXPECT_EQ(range.length, c.length) << c.from << ".." << c.to;
    if (c.verdict == TEeRangeVerdict::Ok) {
      EXPECT_EQ(range.start, c.from);
    }
  }
  table.eeAccess = EE_ACCESS_BYTES;
  EXPECT_EQ(DecideEeRange(table, 0, 10).verdict, TEeRangeVerdict::NoTransfer);
  table.eeAccess = EE_ACCESS_BYTES | EE_ACCESS_TRANSFER;
  table.eeKind = EE_KIND_TWI_PORT03;
  table.twiKnown = false;
  EXPECT_EQ(DecideEeRange(table, 0, 10).verdict, TEeRangeVerdict::NoTwiRegisters);
}

// LD and ST are let through only where the memory table offers them (as the
// window enables its LD/ST row), and only to addresses SET_ADR carries.
TEST(AddressRange, SingleBytesFollowTheMemoryTable) {
  TDeviceHead head;
  head.family = FAMILY_AVR;
  head.flashTop = 0x7F00;
  TMemoryTable table;
  struct {
    int access;
    long long address;
    TByteAccessVerdict verdict;
  } cases[] = {
      {EE_ACCESS_BYTES, 0x1234, TByteAccessVerdict::Ok},
      {EE_ACCESS_BYTES | EE_ACCESS_TRANSFER, 0xFFFF, TByteAccessVerdict::Ok},
      {EE_ACCESS_BYTES, 0x10000, TByteAccessVerdict::Unreachable},
      {EE_ACCESS_TRANSFER, 0x1234, TByteAccessVerdict::NotOffered},
      {0, 0x1234, TByteAccessVerdict::NotOffered},
  };
  for (const auto& c : cases) {
    table.eeAccess = c.access;
    EXPECT_EQ(DecideByteAccess(head, table, c.address), c.verdict) << c.access << " " << c.address;
  }
}

}  // namespace
