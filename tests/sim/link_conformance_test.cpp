// The simulated unit against the link layer's own operations: connection,
// frames, addresses and page transfers of the host meet the unit's side.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "device/address_range.h"
#include "job/job_runner.h"
#include "line_unit.h"
#include "link/link_session.h"
#include "link/port_opener.h"
#include "link/virtual_line.h"
#include "script_host.h"
#include "tests/support/result_print.h"
#include "tests/support/session_access.h"

namespace {

// Port number under which the virtual line is registered, so the session opens it like any port.
constexpr int kCom = 231;

// Connects a simulated unit to a link session. The constructor registers the line under kCom,
// opens it at 57600, and only then starts the unit.
struct TLinkedUnit {
  explicit TLinkedUnit(const TUnitConfig& config) : unit(line, config) {
    auto ports = std::make_shared<CPortOpener>();
    ports->RegisterVirtualLine(kCom, line);
    chan.SetPortOpener(ports);
    EXPECT_EQ(chan.OpenPort(kCom, 57600), 0);
    unit.Start();
  }
  // Stops the unit's thread before the members (session, unit, line) are destroyed.
  ~TLinkedUnit() { unit.Stop(); }
  // Connection attempts as the worker makes them, until connected or out of polls.
  bool Connect(int polls) {
    // Each ConnectLink call is one attempt, and the loop ends as soon as the session is connected.
    for (int i = 0; i < polls && !chan.Connected(); ++i) chan.ConnectLink();
    return chan.Connected();
  }
  // After the announce the host has 1 ms to hear the answer to its check byte;
  // a unit thread that a loaded machine wakes late misses it. Such a miss is
  // the scheduler's, not the protocol's: power the unit on again and retry.
  bool ConnectAfterAnnounce() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      // A connection made any way other than by the announce counts as a failed attempt and ends
      // the retries with false.
      if (Connect(300)) return chan.Exchange().Link().how == CONNECTED_ANNOUNCE;
      unit.PowerCycle();
    }
    return false;
  }
  // The head fields SetAddress and WritePage go by.
  void Describe(int family, int flashTop) {
    // The frame shape is derived from the head, so it is rebuilt after family and flash top
    // change. Without that, addresses would keep the old shape.
    JobOf(chan).Head().family = family;
    JobOf(chan).Head().flashTop = flashTop;
    chan.SetFrameShape(FrameShapeOf(JobOf(chan).Head()));
  }
  // Copies n bytes of the unit's flash from address a inside With, which runs the lambda on the
  // engine. The range is not checked.
  std::vector<uint8_t> Flash(uint32_t a, int n) {
    return unit.With([&](CUnitEngine& e) {
      return std::vector<uint8_t>(e.Image().flash.begin() + a, e.Image().flash.begin() + a + n);
    });
  }
  // Copies the session's last reply buffer, ReplyLength bytes long.
  std::vector<uint8_t> Reply() { return std::vector<uint8_t>(chan.Reply(), chan.Reply() + chan.ReplyLength()); }

  // Declared before unit, so the line exists when the unit's constructor receives it.
  std::shared_ptr<CVirtualLine> line = std::make_shared<CVirtualLine>();
  CLineUnit unit;
  CLinkSession chan{MakeJobRunner()};
};

// Byte i is seed*31 + i*3 truncated to 8 bits; for seed 1 the bytes run 31, 34, 37.
std::vector<uint8_t> Pattern(int n, int seed) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed * 31 + i * 3);
  return v;
}

// For each preset: connect by the announce, expect index 1, then send GET_HW_T with one zero byte,
// and check that the answer is hwAnswerForm bytes long. An idle check and a NOP follow.
TEST(SimLink, EveryPresetConnectsAfterItsAnnounceAndAnswersTheHead) {
  for (const TUnitPreset& p : UnitPresets()) {
    TLinkedUnit linked(TScriptHost::ConfigOf(p.name));
    ASSERT_TRUE(linked.ConnectAfterAnnounce()) << p.name;
    EXPECT_EQ(CSessionAccess::ExpectedIndex(linked.chan), 1) << p.name;
    const uint8_t zero = 0;
    ASSERT_EQ(linked.chan.Frames().SendFrame(GET_HW_T, 1, &zero), TFrameResult::kDone)
        << p.name << " " << linked.chan.Trace();
    const size_t expected = p.id.hwAnswerForm;
    EXPECT_EQ(linked.Reply().size(), expected) << p.name;
    EXPECT_TRUE(linked.chan.TryCon(0)) << p.name << ": idle check";
    EXPECT_EQ(linked.chan.Frames().SendCmd(NOP), TFrameResult::kDone) << p.name << " " << linked.chan.Trace();
  }
}

TEST(SimLink, AlreadyRunningUnitIsFoundAtLowAndHighSpeed) {
  struct TCase {
    int baud;
    int how;
  };
  // Each case starts the unit already running at one rate and expects the connection kind that
  // matches it.
  for (const TCase& c : {TCase{57600, CONNECTED_LOW}, TCase{115200, CONNECTED_HIGH}}) {
    TUnitConfig config = TScriptHost::ConfigOf("sh7047");
    config.alreadyRunning = true;
    config.runningBaud = c.baud;
    TLinkedUnit linked(config);
    ASSERT_TRUE(linked.Connect(3000)) << c.baud;
    EXPECT_EQ(linked.chan.Exchange().Link().how, c.how);
    // The read at 0x3D000 goes through the frame shape of an SH-2 head with 0x40000 of flash.
    linked.Describe(FAMILY_SH2, 0x40000);
    EXPECT_EQ(linked.chan.Frames().ReadPage(0x3D000, 128), TFrameResult::kDone) << linked.chan.Trace();
  }
}

TEST(SimLink, PageOperationsOfTheHostPerFamily) {
  {
    TLinkedUnit avr(TScriptHost::ConfigOf("m128"));
    ASSERT_TRUE(avr.ConnectAfterAnnounce());
    avr.Describe(FAMILY_AVR, 0x1FF00);  // 3-byte addresses
    const std::vector<uint8_t> a = Pattern(256, 1), b = Pattern(256, 2);
    // Two consecutive pages above 0x10000. The first write passes 0xFFFFFFFF as its second address
    // and the second write passes its own address; both must land in their page.
    ASSERT_EQ(avr.chan.Frames().WritePage(0x10000, 0xFFFFFFFFu, a.data(), 256), TFrameResult::kDone)
        << avr.chan.Trace();
    ASSERT_EQ(avr.chan.Frames().WritePage(0x10100, 0x10100, b.data(), 256), TFrameResult::kDone) << avr.chan.Trace();
    EXPECT_EQ(avr.Flash(0x10000, 256), a);
    EXPECT_EQ(avr.Flash(0x10100, 256), b);
    ASSERT_EQ(avr.chan.Frames().ReadPage(0x10100, 256), TFrameResult::kDone);
    EXPECT_EQ(avr.Reply(), b);
    // SetAddress with PAGE_ERPG must leave the page at 0x10000 reading 0xFF throughout.
    ASSERT_EQ(avr.chan.Frames().SetAddress(0x10000, PAGE_ERPG), TFrameResult::kDone);
    EXPECT_EQ(avr.Flash(0x10000, 256), std::vector<uint8_t>(256, 0xFF));
  }
  {
    TLinkedUnit sh2(TScriptHost::ConfigOf("sh7047"));
    ASSERT_TRUE(sh2.ConnectAfterAnnounce());
    sh2.Describe(FAMILY_SH2, 0x40000);
    const std::vector<uint8_t> note = Pattern(128, 3);
    // The 128-byte write at 0xF54 ends at 0xFD3, just before the 44 bytes at 0xFD4, which must
    // stay as they were.
    const std::vector<uint8_t> table = sh2.Flash(0xFD4, 44);
    ASSERT_EQ(sh2.chan.Frames().WriteAt(0xF54, note.data(), 128), TFrameResult::kDone) << sh2.chan.Trace();
    EXPECT_EQ(sh2.Flash(0xF54, 128), note);
    EXPECT_EQ(sh2.Flash(0xFD4, 44), table);
  }
  {
    TLinkedUnit dspic(TScriptHost::ConfigOf("dspic4011"));
    ASSERT_TRUE(dspic.ConnectAfterAnnounce());
    dspic.Describe(FAMILY_DSPIC, 0x10000);
    // Page 0 is written whole, yet its first 8 bytes must be kept. Bytes 8 to 127 take the
    // pattern.
    const std::vector<uint8_t> vector = dspic.Flash(0, 8);
    const std::vector<uint8_t> page = Pattern(128, 4);
    ASSERT_EQ(dspic.chan.Frames().WritePage(0, 0xFFFFFFFFu, page.data(), 128), TFrameResult::kDone)
        << dspic.chan.Trace();
    EXPECT_EQ(dspic.Flash(0, 8), vector);
    EXPECT_EQ(dspic.Flash(8, 120), std::vector<uint8_t>(page.begin() + 8, page.end()));
  }
}

TEST(SimLink, TunnelOpensProbesAndCloses) {
  TLinkedUnit linked(TScriptHost::ConfigOf("tunnel"));
  ASSERT_TRUE(linked.ConnectAfterAnnounce());
  CLinkSession& chan = linked.chan;
  // The read timeout is set to the normal wait again before each step of the tunnel.
  chan.Port().SetReadTimeout(kReadWaitNormal);
  EXPECT_EQ(chan.RunTest(TEST_ENTER_TUNNEL), TFrameResult::kDone);
  chan.Port().SetReadTimeout(kReadWaitNormal);
  const uint8_t zero = 0;
  ASSERT_EQ(chan.Frames().SendFrame(GET_HW_T, 1, &zero), TFrameResult::kDone) << chan.Trace();
  EXPECT_EQ(linked.Reply(), (std::vector<uint8_t>{0x7F, 0x00})) << "the ATmega328 behind the relay";
  EXPECT_TRUE(chan.AnsweredTwice(SND_SPEC, SPEC_TUNNEL_PROBE)) << "the relay and the unit behind it";
  chan.SetRelayOpen(true);
  EXPECT_EQ(chan.RunTest(TEST_LEAVE_TUNNEL), TFrameResult::kDone) << chan.Trace();
  // After leaving the tunnel, the engine no longer relays, and the head answer is 14 bytes long
  // again.
  EXPECT_FALSE(linked.unit.With([](CUnitEngine& e) { return e.Relaying(); }));
  ASSERT_EQ(chan.Frames().SendFrame(GET_HW_T, 1, &zero), TFrameResult::kDone) << chan.Trace();
  EXPECT_EQ(linked.Reply().size(), 14u) << "the relaying unit itself again";
}

}  // namespace
