// The texts the operator reads about a unit.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "device/head_texts.h"
#include "device/hw_table.h"

namespace {

// Builds a fixed AVR head that each test copies, changing only the fields it checks. The table is
// all 0xFF except the 18 bytes copied at HWT_VERSION_MARK, which are the source of the serial
// number, date and version texts expected in the AvrUnit test.
TDeviceHead AvrUnit() {
  TDeviceHead head;
  head.family = FAMILY_AVR;
  head.tableState = TABLE_VALID;
  head.firmwareState = FIRMWARE_CORRECT;
  head.procCode = 0x07;
  std::snprintf(head.procName, sizeof head.procName, "(Atmel) ATMega128");
  head.pageSize = 256;
  head.customer = 201;
  head.hwKey = 0x0085;
  std::snprintf(head.hwName, sizeof head.hwName, "holmet2");
  head.bootPages = 16;
  head.blVersion = 0x0A;
  head.commandSetLevel = 5;
  const uint8_t fuses[4] = {0x2E, 0xFC, 0xFF, 0xEF};
  std::memcpy(head.fuseBytes, fuses, sizeof fuses);
  std::memset(head.hwTable, 0xFF, sizeof head.hwTable);
  const uint8_t tail[] = {'A', 15, 3, 24, 0x83, 0x5B, 0xF4, 0x65, 0x5A, 3, 7, 9, 14, 15, 3, 24, 0xFF, 0xA5};
  std::memcpy(head.hwTable + HWT_VERSION_MARK, tail, sizeof tail);
  // An all-0xFF note decodes to an empty text, as NoteDecoding shows.
  std::memset(head.noteText, 0xFF, sizeof head.noteText);
  return head;
}

TEST(HeadTexts, AvrUnit) {
  // TZ is fixed to UTC and applied with tzset, so lastProgramming formats the same on every
  // machine.
  setenv("TZ", "UTC0", 1);
  tzset();
  const THeadTexts t = FormatHead(AvrUnit());
  EXPECT_TRUE(t.hardwareShown);
  // The four fuse bytes are shown in binary, in the order FL, Lock, FE, FH, e.g. 0x2E gives
  // 0010_1110. LB=3 agrees with LockMode(0) for the low bit pair 00 of the lock byte 0xFC.
  EXPECT_EQ(t.processor,
            "0x07 - (Atmel) ATMega128 /pagesize: 256/  (Lock fuse:BLB1=1  BLB0=1   LB=3)"
            "[0-FL]0010_1110  [1-Lock]1111_1100  [2-FE]1111_1111  [3-FH]1110_1111  ");
  // Customer 201 is 0xc9, and CustomerChar maps 200 to 'A', so 201 gives 'B'.
  EXPECT_EQ(t.customer, "0xc9 - 'B'");
  EXPECT_EQ(t.hwKey, "0x0085 - holmet2");
  // 16 boot pages of 256 bytes give 4096 bytes; no percentage is shown for this AVR head.
  EXPECT_EQ(t.blLength, "4096 bytes");
  EXPECT_EQ(t.blVersion, "0x0a (ADVANCED HS command set)");
  EXPECT_TRUE(t.highSpeed);
  EXPECT_FALSE(t.viaTunnel);
  EXPECT_FALSE(t.tunnelButtonShown);
  EXPECT_EQ(t.firmwareState, "---CORRECT---");
  EXPECT_TRUE(t.firmwareShown);
  EXPECT_EQ(t.booting, "Go to run (stable HEX loaded)");
  EXPECT_EQ(t.serialNumber, "240315-140907-0035a");
  EXPECT_EQ(t.lastProgramming, "15.03.2024-14:30:27");
  EXPECT_EQ(t.versionMark, "240315A_");
  EXPECT_EQ(t.note, "");
}

TEST(HeadTexts, CalibrationOfKey1088) {
  struct {
    uint8_t calibration, check;
    const char* text;
  } cases[] = {
      {0x5A, 0xA5, "0x1088 - QELX4 (calib=90)"},
      {0x5A, 0x00, "0x1088 - QELX4 (not valid calib)"},
      {0x00, 0xFF, "0x1088 - QELX4 (not valid calib)"},
      {0xFF, 0x00, "0x1088 - QELX4 (not valid calib)"},
  };
  for (const auto& c : cases) {
    TDeviceHead head = AvrUnit();
    head.hwKey = 0x1088;
    std::snprintf(head.hwName, sizeof head.hwName, "QELX4");
    // Key 0x1088 adds a calibration note built from table bytes 29 and 27. Only the pair 0x5A with
    // 0xA5 yields a value, shown in decimal (0x5A is 90); the other pairs tried give not valid.
    head.hwTable[29] = c.calibration;
    head.hwTable[27] = c.check;
    EXPECT_EQ(FormatHead(head).hwKey, c.text);
  }
}

TEST(HeadTexts, OtherFamilies) {
  TDeviceHead head = AvrUnit();
  head.procCode = 0x82;
  head.procSubtype = 0x47;
  std::snprintf(head.procName, sizeof head.procName, "(Renesas SH-2) sh7047");
  head.pageSize = 128;
  head.bootPages = 16;
  head.flashBlocks = 1024;
  head.fuseBytes[0] = 0x80;
  head.family = FAMILY_SH2;
  head.commandSetLevel = 14;
  THeadTexts t = FormatHead(head);
  EXPECT_EQ(t.processor, "0x82(0x47) - (Renesas SH-2) sh7047 /pagesize: 128/  (Flash write enabled)");
  // 4096 boot bytes against 1024 blocks of 256 bytes is 4096/262144, about 1.56%, shown truncated
  // as 1%.
  EXPECT_EQ(t.blLength, "4096 bytes (1%)");
  EXPECT_EQ(t.blVersion, "0x0a (ADVANCED REV HS+TUNNEL command set)");
  EXPECT_TRUE(t.tunnelButtonShown);
  EXPECT_EQ(t.tunnelButtonCaption, "TUNNEL");
  // For SH-2, fuse byte 0 at 0x80 shows flash write enabled and at 0x7F disabled. With tunnel set
  // to 1, the length gets a tab-separated tunnel mark and the button reads END TUNNEL.
  head.fuseBytes[0] = 0x7F;
  head.tunnel = 1;
  t = FormatHead(head);
  EXPECT_EQ(t.processor, "0x82(0x47) - (Renesas SH-2) sh7047 /pagesize: 128/  (Flash write DISABLED !)");
  EXPECT_EQ(t.blLength, "4096 bytes (1%)\t\t\t\t(CONNECTED VIA TUNNEL)");
  EXPECT_TRUE(t.viaTunnel);
  EXPECT_EQ(t.tunnelButtonCaption, "END TUNNEL");

  head.family = FAMILY_DSPIC;
  head.tunnel = 0;
  head.fuseBytes[10] = 0x01;
  t = FormatHead(head);
  // dsPIC lengths are shown in words: the same 4096 bytes give 2048 words.
  EXPECT_EQ(t.blLength, "2048 words (1%)");
  EXPECT_EQ(t.processor, "0x82(0x47) - (Renesas SH-2) sh7047 /pagesize: 128/  (Lock fuse:GCP=0  GWRP=1)");

  head.family = FAMILY_SAMC;
  head.flashBlocks = 0;  // a unit reporting no memory must not divide by zero
  t = FormatHead(head);
  // With flashBlocks 0 the percentage is shown as 0%.
  EXPECT_EQ(t.blLength, "2048 words (0%)");
  EXPECT_EQ(t.processor, "0x82(0x47) - (Renesas SH-2) sh7047 /pagesize: 128/  (TODO fuses info)");

  head.family = FAMILY_AVR;  // AVR units know no tunnel level
  t = FormatHead(head);
  // Level 14 names a tunnel command set for SH-2 but is unknown for AVR, while HS and the tunnel
  // button still follow from the level.
  EXPECT_EQ(t.blVersion, "0x0a (unknown command set)");
  EXPECT_TRUE(t.highSpeed);
  EXPECT_TRUE(t.tunnelButtonShown);
}

TEST(HeadTexts, StatesHideTheirGroups) {
  struct {
    int firmwareState;
    const char* text;
  } cases[] = {{-1, "---unknown---"}, {0, "---CORRECT---"}, {1, "---CORRUPTED---"}, {254, "---CORRUPTED---"},
               {255, "---EMPTY---"}};
  // Only state 0 shows the firmware group; -1 is unknown, 1 and 254 are corrupted, 255 is empty,
  // and every non-zero state blanks the serial number.
  for (const auto& c : cases) {
    TDeviceHead head = AvrUnit();
    head.firmwareState = c.firmwareState;
    const THeadTexts t = FormatHead(head);
    EXPECT_EQ(t.firmwareState, c.text);
    EXPECT_EQ(t.firmwareShown, c.firmwareState == 0);
    if (c.firmwareState != 0) {
      EXPECT_EQ(t.serialNumber, "");
    }
  }
  TDeviceHead head = AvrUnit();
  // With the table not read, the hardware group, its texts and the tunnel button are hidden even
  // though tunnel is 1.
  head.tableState = TABLE_NOT_READ;
  head.tunnel = 1;
  const THeadTexts t = FormatHead(head);
  EXPECT_FALSE(t.hardwareShown);
  EXPECT_EQ(t.processor, "");
  EXPECT_EQ(t.blVersion, "");
  EXPECT_FALSE(t.tunnelButtonShown);

  head = AvrUnit();
  // A run mark of 0xFF makes the unit stay in boot.
  head.hwTable[HWT_RUN_MARK] = 0xFF;
  EXPECT_EQ(FormatHead(head).booting, "Stay in boot (no stable HEX)");
}

TEST(HeadTexts, NoteDecoding) {
  uint8_t note[128];
  std::memset(note, 0xFF, sizeof note);
  EXPECT_EQ(DecodeNote(note), "");
  // A run of 0xFF bytes inside the text becomes one '~', a leading run does too, and trailing 0xFF
  // bytes are dropped.
  const uint8_t start[] = {0xFF, 0xFF, 'A', 'B', 0xFF, 'C'};
  std::memcpy(note, start, sizeof start);
  EXPECT_EQ(DecodeNote(note), "~AB~C");
  // Zero bytes behave like 0xFF: the run of zeros between "AB" and the 'Z' in the last byte
  // becomes one '~'.
  std::memset(note, 0x00, sizeof note);
  note[0] = 'A', note[1] = 'B';
  EXPECT_EQ(DecodeNote(note), "AB");
  note[127] = 'Z';
  EXPECT_EQ(DecodeNote(note), "AB~Z");

  // EncodeNote writes '~' as 0xFF and pads the rest of the 128 bytes with 0xFF, so "line~two" puts
  // 0xFF at index 4 and 8.
  EncodeNote("line~two", note);
  EXPECT_EQ(note[4], 0xFF);
  EXPECT_EQ(note[7], 'o');
  EXPECT_EQ(note[8], 0xFF);
  EXPECT_EQ(note[127], 0xFF);
  EXPECT_EQ(DecodeNote(note), "line~two");
  // Text longer than the area is cut to 128 bytes, so the last byte is a text character instead of
  // padding.
  EncodeNote(std::string(200, 'x'), note);  // longer than the note area
  EXPECT_EQ(note[127], 'x');
}

TEST(HeadTexts, SmallFormats) {
  // Each fuse byte is shown as two groups of four bits joined by '_', followed by two spaces.
  EXPECT_EQ(FormatFuseByte(0xEF), "1110_1111  ");
  EXPECT_EQ(FormatFuseByte(0x00), "0000_0000  ");
  const int boot[4] = {3, 4, 2, 1};  // bit pairs 00, 01, 10, 11
  const int lock[4] = {3, 0, 2, 1};
  for (int bits = 0; bits < 4; ++bits) {
    EXPECT_EQ(BootLockMode(bits), boot[bits]);
    EXPECT_EQ(LockMode(bits), lock[bits]);
  }
  // Values 0 to 9 map to digits and 200 to 225 map to 'A' to 'Z'; 50 lies outside both ranges and
  // gives '?'.
  EXPECT_EQ(CustomerChar(0), '0');
  EXPECT_EQ(CustomerChar(9), '9');
  EXPECT_EQ(CustomerChar(200), 'A');
  EXPECT_EQ(CustomerChar(225), 'Z');
  EXPECT_EQ(CustomerChar(50), '?');
}

}  // namespace
