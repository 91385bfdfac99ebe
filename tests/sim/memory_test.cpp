// The unit's flash and page buffer as the host's block reads, probes and
// page writes meet them, per family.

#include <gtest/gtest.h>

#include <algorithm>

#include "script_host.h"

namespace {

// Byte i is seed + 13*i truncated to 8 bits; seed 7 begins 7, 20, 33.
std::vector<uint8_t> Pattern(int n, int seed) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
  return v;
}

// Copies n bytes of the engine's flash from address a. The range is not checked.
std::vector<uint8_t> FlashAt(CUnitEngine& unit, uint32_t a, int n) {
  const auto& f = unit.Image().flash;
  return std::vector<uint8_t>(f.begin() + a, f.begin() + a + n);
}

TEST(SimMemory, NotesThatCrossAPageBoundaryReadAndWriteWhole) {
  struct TCase {
    const char* preset;
    uint32_t note;
  };
  // SH-2 note 0xF54..0xFD3 spans 0xF80; ATmega32 note 0x7750..0x77CF spans 0x7780.
  for (const TCase& c : {TCase{"sh7047", 0xF54}, TCase{"m32-basic", 0x7750}, TCase{"m128", 0x1EF50}}) {
    TScriptHost host(c.preset);
    // The preset's note address must equal the case, so the boundary crossing stated above really
    // holds.
    ASSERT_EQ(host.unit->Image().layout.noteAddress, static_cast<int32_t>(c.note)) << c.preset;
    // The 44 table bytes are saved to show that the note write does not reach them.
    const std::vector<uint8_t> table = FlashAt(*host.unit, host.unit->Image().layout.tableAddress, 44);
    const std::vector<uint8_t> before = FlashAt(*host.unit, c.note, 128);
    EXPECT_EQ(host.BlockRead(c.note, 128), before) << c.preset;

    const std::vector<uint8_t> note = Pattern(128, 7);
    ASSERT_TRUE(host.WriteAt(c.note, note)) << c.preset;
    EXPECT_EQ(FlashAt(*host.unit, c.note, 128), note) << c.preset;
    EXPECT_EQ(FlashAt(*host.unit, host.unit->Image().layout.tableAddress, 44), table) << c.preset;
    EXPECT_EQ(host.BlockRead(c.note, 128), note) << c.preset;
  }
}

TEST(SimMemory, PageReloadRestoresExactlyOnePage) {
  struct TCase {
    const char* preset;
    int restored;
  };
  // Each row gives a preset and how many leading bytes of a 256-byte read must come back as they
  // first were.
  for (const TCase& c : {TCase{"avr-probe", 128}, TCase{"m128", 256}, TCase{"sh7047", 128}}) {
    TScriptHost host(c.preset);
    host.SetAddress(0);
    host.Send(0x10);
    // After SetAddress(0), command 0x10 and then 0x09 with one zero byte return 256 bytes.
    const std::vector<uint8_t> first = host.Send(0x09, {0}).data;
    ASSERT_EQ(first.size(), 256u);
    // Every byte is inverted, so any byte that is not restored differs from the first read.
    std::vector<uint8_t> inverted(first);
    for (uint8_t& b : inverted) b = static_cast<uint8_t>(~b);
    host.SetAddress(0);
    ASSERT_TRUE(host.Send(0x08, inverted).ack & 0x10);
    host.SetAddress(0);
    host.Send(0x10);
    const std::vector<uint8_t> again = host.Send(0x09, {0}).data;
    ASSERT_EQ(again.size(), 256u);
    // Length of the leading run that matches the first read. For m128 it must cover all 256 bytes,
    // and for the other presets 128.
    const int same = static_cast<int>(std::mismatch(again.begin(), again.end(), first.begin()).first - again.begin());
    EXPECT_EQ(same, c.restored) << c.preset;
    // Every byte past that run must still hold its inverted value.
    for (int i = same; i < 256; ++i) EXPECT_NE(again[i], first[i]) << c.preset << " byte " << i;
    // A plain SND_DATA never reached flash.
    EXPECT_EQ(FlashAt(*host.unit, 0, 256), first) << c.preset;
  }
}

TEST(SimMemory, ConsecutivePageWritesAdvanceAndEraseOnlyAddressErases) {
  TScriptHost host("m328");
  const std::vector<uint8_t> a = Pattern(128, 1), b = Pattern(128, 2);
  ASSERT_TRUE(host.SetAddress(0x400));
  // 0x68 with 128 bytes at 0x400 leaves the address at 0x480, so the next 0x68 writes the
  // following page.
  ASSERT_TRUE(host.Send(0x68, a).ack & 0x10);
  EXPECT_EQ(host.unit->Address(), 0x480u);
  ASSERT_TRUE(host.Send(0x68, b).ack & 0x10);
  EXPECT_EQ(FlashAt(*host.unit, 0x400, 128), a);
  EXPECT_EQ(FlashAt(*host.unit, 0x480, 128), b);

  // SetAddress with 0x20 erases the page at 0x480 only; the page at 0x400 keeps a.
  ASSERT_TRUE(host.SetAddress(0x480, 0x20));
  EXPECT_EQ(FlashAt(*host.unit, 0x480, 128), std::vector<uint8_t>(128, 0xFF));
  EXPECT_EQ(FlashAt(*host.unit, 0x400, 128), a);
  // The partial last page of an upload keeps the rest of its unit page.
  const std::vector<uint8_t> tail = Pattern(0x7700 - 0x7680, 3);
  const std::vector<uint8_t> note = FlashAt(*host.unit, 0x7700, 0x100);
  ASSERT_TRUE(host.WriteAt(0x7680, tail));
  EXPECT_EQ(FlashAt(*host.unit, 0x7680, static_cast<int>(tail.size())), tail);
  EXPECT_EQ(FlashAt(*host.unit, 0x7700, 0x100), note);
}

TEST(SimMemory, BootloaderAreaIsNeverWritten) {
  for (const char* preset : {"m328", "dspic4011", "sh7047", "samc21"}) {
    TScriptHost host(preset);
    const TUnitLayout& l = host.unit->Image().layout;
    // A page 256 bytes above bootStart. A 0x68 write of zeros there is still acknowledged, and so
    // is an erase through SetAddress with 0x20, yet the 128 bytes must be unchanged after both.
    const uint32_t page = l.bootStart + 256;
    const std::vector<uint8_t> before = FlashAt(*host.unit, page, 128);
    ASSERT_TRUE(host.SetAddress(page)) << preset;
    EXPECT_TRUE(host.Send(0x68, std::vector<uint8_t>(128, 0x00)).ack & 0x10) << preset;
    ASSERT_TRUE(host.SetAddress(page, 0x20)) << preset;
    EXPECT_EQ(FlashAt(*host.unit, page, 128), before) << preset;
  }
}

TEST(SimMemory, DspicFirstPageFlowKeepsTheJumpIntoTheBootloader) {
  TScriptHost host("dspic4011");
  const std::vector<uint8_t> vector = host.unit->Image().bootVector;
  const std::vector<uint8_t> page = Pattern(128, 9);
  // With the address at 0, command 0x10 is sent first. Then bytes 8 to 127 go with 0x08 at address
  // 8, and the whole page with 0x60 at address 0.
  ASSERT_TRUE(host.SetAddress(0));
  host.Send(0x10);
  ASSERT_TRUE(host.SetAddress(8));
  ASSERT_TRUE(host.Send(0x08, std::vector<uint8_t>(page.begin() + 8, page.end())).ack & 0x10);
  ASSERT_TRUE(host.SetAddress(0));
  ASSERT_TRUE(host.Send(0x60, page).ack & 0x10);
  // Bytes 0 to 7 keep the boot vector and the rest take the pattern. A power on then yields only
  // 0xEF.
  EXPECT_EQ(FlashAt(*host.unit, 0, 8), vector);
  EXPECT_EQ(FlashAt(*host.unit, 8, 120), std::vector<uint8_t>(page.begin() + 8, page.end()));
  host.unit->PowerOn(host.now);
  EXPECT_EQ(host.Drain(), std::vector<uint8_t>{0xEF});

  // Written like any other page, page 0 loses the jump: the unit no longer starts.
  ASSERT_TRUE(host.SetAddress(0));
  ASSERT_TRUE(host.Send(0x68, page).ack & 0x10);
  host.unit->PowerOn(host.now);
  EXPECT_TRUE(host.Drain().empty());
  // A 0x68 write of page 0 overwrote the vector, so the unit is bricked and says nothing at power
  // on.
  EXPECT_TRUE(host.unit->Bricked());
}

TEST(SimMemory, Sh2KeepsItsResetVectorOnPageZero) {
  TScriptHost host("sh7047");
  const std::vector<uint8_t> page = Pattern(128, 4);
  ASSERT_TRUE(host.SetAddress(0));
  // The same plain 0x68 write of page 0 that bricks the dsPIC leaves the SH-2's first 8 bytes as
  // its boot vector.
  ASSERT_TRUE(host.Send(0x68, page).ack & 0x10);
  EXPECT_EQ(FlashAt(*host.unit, 0, 8), host.unit->Image().bootVector);
  EXPECT_EQ(FlashAt(*host.unit, 8, 120), std::vector<uint8_t>(page.begin() + 8, page.end()));
}

TEST(SimMemory, HeadFieldsAndTableFormatsAreWhereTheLayoutSaysPerFamily) {
  struct TCase {
    const char* preset;
    uint32_t table;
    bool words;
    int32_t note;
    uint32_t imageLimit;
  };
  const TCase cases[] = {
      {"m328", 0x77D0, false, 0x7700, 0x7700},      {"m128", 0x1EFD0, false, 0x1EF50, 0x1EF50},
      {"dspic4011", 0xF7D4, true, -1, 0xF6D4},      {"sh7047", 0xFD4, true, 0xF54, 0x40000},
      {"samc21", 0x8000, false, 0x8030, 0x40000},
  };
  for (const TCase& c : cases) {
    TScriptHost host(c.preset);
    TUnitImage& image = host.unit->Image();
    EXPECT_EQ(image.layout.tableAddress, c.table) << c.preset;
    EXPECT_EQ(image.layout.tableInWords, c.words) << c.preset;
    EXPECT_EQ(image.layout.noteAddress, c.note) << c.preset;
    EXPECT_EQ(image.layout.imageLimit, c.imageLimit) << c.preset;
    // Byte 47 of the table reads 0xA5 on every preset. After it is set to 0xFF, a one-byte block
    // read at that byte's offset in flash must return 0xFF.
    EXPECT_EQ(image.TableByte(47), 0xA5) << c.preset;
    image.SetTableByte(47, 0xFF);
    // In a word table, the word holding bytes 46 and 47 starts at offset 40, so byte 47 is read at
    // 41 instead of 47.
    const int runMark = c.words ? 40 + 1 : 47;  // word 10 carries bytes 46, 47
    EXPECT_EQ(host.BlockRead(c.table + runMark, 1), std::vector<uint8_t>{0xFF}) << c.preset;
    if (c.words) {
      // In word tables the two bytes after offset 41 must read 0xFF, 0x00.
      EXPECT_EQ(FlashAt(*host.unit, c.table + 42, 2), (std::vector<uint8_t>{0xFF, 0x00})) << c.preset;
    }
  }
}

}  // namespace
