// The relay of a tunnel unit, and the faults a unit can be given.

#include <gtest/gtest.h>

#include "script_host.h"

namespace {

TEST(SimTunnel, OpenProbeAndCloseTheRelay) {
  TScriptHost host("tunnel");
  // The tunnel unit answers 0x21 itself, with index 1.
  EXPECT_TRUE(TScriptHost::IsAck(host.Send(0x0A, {0x21}).ack, 1));
  host.Write(TScriptHost::Frame(0x0A, {0x28}));
  // The 0x28 that starts the relay is acknowledged within 1 ms, with index 2.
  EXPECT_TRUE(TScriptHost::IsAck(host.Drain(1000)[0], 2));
  EXPECT_TRUE(host.unit->Relaying());
  // The inner unit announces within the host's window (480..680 ms after 0x28).
  EXPECT_TRUE(host.Drain(479000).empty());
  EXPECT_EQ(host.Drain(200000), std::vector<uint8_t>{0xEF});

  host.Write({0xBF});
  EXPECT_TRUE(TScriptHost::IsAck(host.Drain()[0], 0)) << "the inner unit answers the check byte";
  // Index 1 comes from the inner unit's own count, which starts fresh after its announce.
  const TReply head = host.Send(0x01);
  EXPECT_EQ(head.data, (std::vector<uint8_t>{0x7F, 0x00})) << "the inner ATmega328 answers";
  EXPECT_EQ(head.index, 1);

  host.Write(TScriptHost::Frame(0x0A, {0x2F}));
  // While relaying, 0x2F gets two answer bytes.
  const std::vector<uint8_t> probe = host.Drain();
  ASSERT_EQ(probe.size(), 2u);
  EXPECT_TRUE(TScriptHost::IsAck(probe[1], 2)) << "the second byte is the inner unit's ACK";

  host.Write(TScriptHost::Frame(0x0F, {}));  // RESET of the inner unit
  const std::vector<uint8_t> reset = host.Drain();
  EXPECT_EQ(reset.back(), 0xEF);
  // The tunnel unit's own count continues from 2, so 0x29 gets 3 and 0x20 gets 4.
  EXPECT_TRUE(TScriptHost::IsAck(host.Send(0x0A, {0x29}).ack, 3)) << "the relaying unit ends the relay";
  EXPECT_FALSE(host.unit->Relaying());
  EXPECT_TRUE(TScriptHost::IsAck(host.Send(0x0A, {0x20}).ack, 4));
  EXPECT_EQ(host.Send(0x01).data.size(), 14u) << "the SAM C21 answers again";
  // The only 0x0A frame relayed was the 0x2F probe; 0x28 came before the relay and 0x29 ended it.
  EXPECT_EQ(host.unit->Inner()->Stats().commands[0x0A], 1) << "0x29 never reached the inner unit";
}

TEST(SimTunnel, ProbeWithoutRelayIsOneByteAndPlainUnitsDoNotRelay) {
  for (const char* preset : {"tunnel", "samc21"}) {
    TScriptHost host(preset);
    // Without a relay, 0x2F gets one byte, the ACK with index 1.
    EXPECT_EQ(host.Send(0x0A, {0x2F}).index, 1) << preset;
    host.Write(TScriptHost::Frame(0x0A, {0x21}));
    host.Write(TScriptHost::Frame(0x0A, {0x28}));
    // Two frames written back to back give two bytes within 1 ms on both presets, but only the
    // tunnel starts relaying.
    EXPECT_EQ(host.Drain(1000).size(), 2u) << preset;
    EXPECT_EQ(host.unit->Relaying(), std::string(preset) == "tunnel");
  }
}

// A fixed exchange under byte faults: what came back, byte for byte.
std::vector<uint8_t> FaultyRun(uint64_t seed) {
  TUnitConfig config = TScriptHost::ConfigOf("m328");
  config.faults.seed = seed;
  // Drop, corrupt and duplicate are each applied at 5 % per byte, and the seed fixes which bytes
  // are affected.
  config.faults.dropRate = 0.05;
  config.faults.corruptRate = 0.05;
  config.faults.duplicateRate = 0.05;
  TScriptHost host(config);
  std::vector<uint8_t> all;
  for (int i = 0; i < 40; ++i) {
    // NOP and 0x01 frames alternate, with 200 ms allowed for each exchange.
    host.Write(TScriptHost::Frame(static_cast<uint8_t>(i % 2 ? 0x01 : 0x00), {}));
    const std::vector<uint8_t> got = host.Drain(200000);
    all.insert(all.end(), got.begin(), got.end());
  }
  return all;
}

TEST(SimFaults, ByteFaultsReplayBySeed) {
  const std::vector<uint8_t> a = FaultyRun(7), b = FaultyRun(7), c = FaultyRun(8);
  EXPECT_EQ(a, b);
  // The same seed reproduces the bytes exactly, while another seed gives other bytes.
  EXPECT_NE(a, c);
  TScriptHost clean("m328");
  std::vector<uint8_t> expected;
  for (int i = 0; i < 40; ++i) {
    clean.Write(TScriptHost::Frame(static_cast<uint8_t>(i % 2 ? 0x01 : 0x00), {}));
    const std::vector<uint8_t> got = clean.Drain(200000);
    expected.insert(expected.end(), got.begin(), got.end());
  }
  EXPECT_NE(a, expected) << "faults at 5 % change a 40-exchange run";
}

TEST(SimFaults, MissedFramesSilenceAndWeakCell) {
  TUnitConfig config = TScriptHost::ConfigOf("m328");
  config.faults.missEvery = 3;
  config.faults.silentAfterMs = 60000;
  config.faults.weakCellAddress = 0x205;
  TScriptHost host(config);
  EXPECT_EQ(host.Send(0x00).index, 1);
  EXPECT_EQ(host.Send(0x00).index, 2);
  // -1 is Parse's index for no bytes at all; the missed frame does not advance the count, so the
  // next frame is 3.
  EXPECT_EQ(host.Send(0x00).index, -1) << "the third frame is not heard";
  EXPECT_EQ(host.Send(0x00).index, 3);

  std::vector<uint8_t> page(128, 0x00);
  host.SetAddress(0x200);  // frame 5
  host.Send(0x68, page);   // frame 6 is missed
  host.SetAddress(0x200);
  // Frames 7 and 8 are heard, and the first programming of the weak cell fails, leaving it 0xFF.
  ASSERT_TRUE(host.Send(0x68, page).ack & 0x10);
  EXPECT_EQ(host.unit->Image().flash[0x205], 0xFF) << "the weak cell failed to program";
  EXPECT_EQ(host.unit->Image().flash[0x204], 0x00);
  host.SetAddress(0x200);  // frame 9 is missed
  // Frames 10 and 11 are heard, and the second programming succeeds.
  host.SetAddress(0x200);
  ASSERT_TRUE(host.Send(0x68, page).ack & 0x10);
  EXPECT_EQ(host.unit->Image().flash[0x205], 0x00) << "it programs the second time";

  // Moving the clock to 60 s reaches silentAfterMs, after which even the check byte gets no
  // answer.
  host.now = 60000000;
  host.Write({0xBF});
  EXPECT_TRUE(host.Drain().empty()) << "pulled cable";
}

TEST(SimFaults, WeakCellFailsAsOftenAsAsked) {
  TUnitConfig config = TScriptHost::ConfigOf("m328");
  config.faults.weakCellAddress = 0x205;
  config.faults.weakCellFailures = 2;
  TScriptHost host(config);
  std::vector<uint8_t> page(128, 0x00);
  // With weakCellFailures 2 the cell stays 0xFF for two page writes and programs on the third.
  for (const uint8_t expected : {0xFF, 0xFF, 0x00}) {
    host.SetAddress(0x200);
    ASSERT_TRUE(host.Send(0x68, page).ack & 0x10);
    EXPECT_EQ(host.unit->Image().flash[0x205], expected);
  }
}

TEST(SimFaults, PacingAndPageTimesShapeTheAnswerTime) {
  TUnitConfig config = TScriptHost::ConfigOf("m328");
  config.pacing = true;
  config.pageTimes = true;
  TScriptHost host(config);
  host.SetAddress(0x400);
  const uint64_t start = host.now;
  host.Write(TScriptHost::Frame(0x68, std::vector<uint8_t>(128, 0x11)));
  // Advancing without moving the clock schedules the answer, so NextDueUs shows when it is due.
  host.unit->Advance(start);
  // 132 bytes in and one out at 10 bits each, plus erase and write of one page.
  const uint64_t expected = 133 * 174 + 8000;
  // 133 × 174 = 23142 us, plus 8000, puts the answer 31142 us after start, checked to within 1 us.
  EXPECT_NEAR(static_cast<double>(host.unit->NextDueUs() - start), static_cast<double>(expected), 1.0);
}

}  // namespace

TEST(SimStats, LineTimeCountsEveryByteAtItsRate) {
  TScriptHost host("m328");
  const double before = host.unit->Stats().lineUs;
  host.Send(0x00);  // NOP: 5 bytes in, one ACK out
  // 6 bytes of 10 bits at 57600 is 6 × 1e7 / 57600 ≈ 1041.67 us.
  EXPECT_NEAR(host.unit->Stats().lineUs - before, 6 * 1e7 / 57600, 1e-6);
}
