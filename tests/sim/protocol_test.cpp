// The unit's side of the wire format, checked byte by byte with a scripted host.

#include <gtest/gtest.h>

#include "script_host.h"

namespace {

TEST(SimCodec, ChecksumAndNopMatchTheWireExamples) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(UnitFrameCrc(abc, 3), 0x7BE7);
  EXPECT_EQ(UnitFrameCrc(nullptr, 0), 1);
  // Frame pads empty data with one 0 byte, so a NOP carries DLEN 1 and its checksum follows low
  // byte first.
  EXPECT_EQ(TScriptHost::Frame(0x00, {}), (std::vector<uint8_t>{0x00, 0x01, 0x00, 0xB3, 0x1B}));
}

// In these cases an ACK is 0x90 plus the index and a NACK is 0x80 plus the index.
TEST(SimCodec, AckBytesCarryIndexAndParity) {
  EXPECT_EQ(UnitAckByte(1, true), 0x91);
  EXPECT_EQ(UnitAckByte(4, true), 0x94);
  EXPECT_EQ(UnitAckByte(11, true), 0x9B);
  EXPECT_EQ(UnitAckByte(14, true), 0x9E);
  EXPECT_EQ(UnitAckByte(0, false), 0x80);
  EXPECT_EQ(UnitAckByte(5, false), 0x85);
}

// The check byte 0xBF is answered with index 0, and the first counted exchange then carries index
// 1.
TEST(SimProtocol, AnnounceThenCheckByteThenFirstExchangeIndexOne) {
  TScriptHost host("m328");
  EXPECT_EQ(host.announce, std::vector<uint8_t>{0xEF});
  host.Write({0xBF});
  const std::vector<uint8_t> check = host.Drain();
  ASSERT_EQ(check.size(), 1u);
  EXPECT_TRUE(TScriptHost::IsAck(check[0], 0)) << "the check byte is answered without being counted";
  const TReply nop = host.Send(0x00);
  EXPECT_TRUE(TScriptHost::IsAck(nop.ack, 1));
}

TEST(SimProtocol, IndexCountsToFifteenThenTwoAndNackRepeatsLastIndex) {
  TScriptHost host("m328");
  std::vector<int> seen;
  for (int i = 0; i < 17; ++i) seen.push_back(host.Send(0x00).index);
  // The index runs from 1 to 15 and then restarts at 2, not at 0 or 1.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 2, 3}));

  std::vector<uint8_t> bad = TScriptHost::Frame(0x00, {});
  // Flipping one data byte breaks the checksum; the NACK repeats the last index, 3, without
  // advancing it.
  bad[3] ^= 0x01;
  host.Write(bad);
  const std::vector<uint8_t> nack = host.Drain();
  ASSERT_EQ(nack.size(), 1u);
  EXPECT_TRUE(TScriptHost::IsNack(nack[0], 3)) << "bad checksum";
  EXPECT_TRUE(TScriptHost::IsNack(host.Send(0x0E).ack, 3)) << "unknown code 14";
  EXPECT_TRUE(TScriptHost::IsNack(host.Send(0x07).ack, 3)) << "an odd command this unit lacks gets a NACK byte";
  // Neither the NACKs nor the check byte advance the index, so the next counted exchange is 4.
  host.Write({0xBF});
  EXPECT_TRUE(TScriptHost::IsAck(host.Drain()[0], 3));
  EXPECT_TRUE(TScriptHost::IsAck(host.Send(0x00).ack, 4));
}

TEST(SimProtocol, RefusedOddCommandOnLevelZeroUnit) {
  TScriptHost host("m32-basic");
  const TReply fuses = host.Send(0x05);
  EXPECT_FALSE(fuses.isFrame);
  // The NACK here carries index 0, whereas on m328 the first counted exchange is 1.
  EXPECT_TRUE(TScriptHost::IsNack(fuses.ack, 0));
}

TEST(SimProtocol, HwAnswerFormsPerFamily) {
  struct TCase {
    const char* preset;
    std::vector<uint8_t> answer;
  };
  const TCase cases[] = {
      {"m32-basic", {0x3F}},
      {"m328", {0x7F, 0x00}},
      {"m128", {0xFF, 0x01}},
      {"dspic4011", {0x00, 0x01, 0x02, 8, 0x02, 0x60, 0xFF, 0, 0x72, 0x24, 0x01, 0x01, 0, 0}},
      {"sh7047", {0x00, 0x04, 0x1A, 48, 0x06, 0x53, 0xFF, 0, 0x82, 0x47, 0x47, 0x70, 0, 0}},
      {"samc21", {0x00, 0x04, 0x1A, 128, 0x00, 0x70, 0xFF, 0, 0xA0, 0x17, 0x00, 0x11, 0, 0}},
  };
  for (const TCase& c : cases) {
    TScriptHost host(c.preset);
    // AVR presets answer with one or two bytes and the other families with 14, all under index 1
    // because this is the first exchange.
    const TReply r = host.Send(0x01);
    ASSERT_TRUE(r.isFrame) << c.preset;
    EXPECT_TRUE(r.crcOk) << c.preset;
    EXPECT_EQ(r.index, 1) << c.preset;
    EXPECT_EQ(r.what, 0x01) << c.preset;
    EXPECT_EQ(r.data, c.answer) << c.preset;
  }
}

TEST(SimProtocol, AvrBootHeadSitsAtFlashTopPlus250) {
  TScriptHost host("m328");
  // flashTop 0x7F00: the boot head is the last 6 bytes of flash.
  EXPECT_EQ(host.BlockRead(0x7F00 + 250, 6), (std::vector<uint8_t>{0x0A, 8, 0x85, 0x00, 0, 0x15}));
}

TEST(SimProtocol, SetAddressTakesExactlyTheFamilyWidth) {
  struct TCase {
    const char* preset;
    int width;
  };
  for (const TCase& c : {TCase{"m328", 2}, TCase{"m128", 3}, TCase{"dspic4011", 3}, TCase{"sh7047", 4},
                         TCase{"samc21", 3}}) {
    TScriptHost host(c.preset);
    for (int w = 2; w <= 4; ++w) {
      // w zero bytes; only the family's own width gets the 0x10 bit.
      const TReply r = host.Send(0x04, std::vector<uint8_t>(w, 0x00));
      EXPECT_EQ((r.ack & 0x10) != 0, w == c.width) << c.preset << " width " << w;
    }
    const TReply adr = [&] {
      host.SetAddress(0x1234);
      return host.Send(0x03);
    }();
    ASSERT_EQ(adr.data.size(), static_cast<size_t>(c.width)) << c.preset;
    // The address reads back low byte first: 0x1234 gives 0x34, then 0x12.
    EXPECT_EQ(adr.data[0], 0x34);
    EXPECT_EQ(adr.data[1], 0x12);
  }
}

TEST(SimProtocol, LongFramesUseDlenZero) {
  TScriptHost host("samc21");
  host.SetAddress(0xC000);
  // A reply DLEN of 0 stands for 256 bytes, as Parse reads it.
  const TReply r = host.Send(0x19, {0x00});
  ASSERT_TRUE(r.crcOk);
  EXPECT_EQ(r.data.size(), 256u);
  // SND_DATA of 256 bytes (DLEN 0) lands descrambled.
  std::vector<uint8_t> page(256);
  for (int i = 0; i < 256; ++i) page[i] = static_cast<uint8_t>(255 - i);
  host.SetAddress(0xC000);
  // 0x68 has low nibble 8, so Frame scrambles the page and DLEN becomes 256 & 0xFF = 0; equal
  // bytes in flash show that the unit undid both.
  EXPECT_TRUE(host.Send(0x68, page).ack & 0x10);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), host.unit->Image().flash.begin() + 0xC000));
}

TEST(SimProtocol, SpeedChangeAnswersAtOldRateThenFollowsTheTable) {
  struct TCase {
    uint8_t code;
    int baud;
  };
  for (const TCase& c : {TCase{1, 115200}, TCase{2, 250000}, TCase{34, 345500}, TCase{69, 691000},
                         TCase{0x81, 115200}, TCase{7, 57600}}) {
    TScriptHost host("m328");
    host.Write(TScriptHost::Frame(0x02, {c.code}));
    int sentAt = 0;
    // sentAt receives the rate of the last byte sent, here the only one, the ACK.
    const std::vector<uint8_t> ack = host.Drain(2000000, &sentAt);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(sentAt, 57600);
    // Code 1 gives 115200, 34 gives 345500, 0x81 also gives 115200, and 7 leaves 57600.
    EXPECT_EQ(host.unit->Baud(), c.baud) << int(c.code);
  }
}

TEST(SimProtocol, ResetAnswersThenRestartsAndAnnounces) {
  TScriptHost host("sh7047");
  host.Send(0x00);
  // The NOP took index 1 and the speed change index 2, so the reset answer is 3.
  host.Send(0x02, {1});
  host.Write(TScriptHost::Frame(0x0F, {}));
  const std::vector<uint8_t> bytes = host.Drain();
  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ(bytes.back(), 0xEF);
  const TReply reply = TScriptHost::Parse(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
  EXPECT_TRUE(reply.crcOk);
  EXPECT_EQ(reply.index, 3);
  // After the reset the rate is back at 57600 and counting restarts, so the next NOP is 1.
  EXPECT_EQ(host.unit->Baud(), 57600);
  EXPECT_TRUE(TScriptHost::IsAck(host.Send(0x00).ack, 1));
}

TEST(SimProtocol, AlreadyRunningUnitIsSilentUntilChecked) {
  TUnitConfig config = TScriptHost::ConfigOf("m328");
  config.alreadyRunning = true;
  config.runningBaud = 115200;
  // A running unit continues from its index, so the check byte gets 9 and the next exchange 10.
  config.runningIndex = 9;
  TScriptHost host(config);
  EXPECT_TRUE(host.announce.empty());
  EXPECT_EQ(host.unit->Baud(), 115200);
  host.Write({0xBF});
  EXPECT_TRUE(TScriptHost::IsAck(host.Drain()[0], 9));
  EXPECT_TRUE(TScriptHost::IsAck(host.Send(0x00).ack, 10));
  // A power cycle makes it announce like any started unit.
  host.unit->PowerOn(host.now);
  EXPECT_EQ(host.Drain(), std::vector<uint8_t>{0xEF});
}

TEST(SimProtocol, SpecialsPerFamily) {
  struct TCase {
    const char* preset;
    uint8_t code;
    bool acked;
  };
  const TCase cases[] = {{"m328", 0xA0, true},  {"m328", 0xAA, false},  {"sh7047", 0xAA, true},
                         {"samc21", 0xB0, true}, {"sh7047", 0xB0, false}, {"dspic4011", 0x2F, true},
                         {"m328", 0x55, false}};
  for (const TCase& c : cases) {
    TScriptHost host(c.preset);
    // Whether a special code is acknowledged depends on both the preset and the code.
    EXPECT_EQ((host.Send(0x0A, {c.code}).ack & 0x10) != 0, c.acked) << c.preset << " " << int(c.code);
  }
}

}  // namespace
