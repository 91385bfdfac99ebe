// The chosen line rate on the unit on a virtual clock: the head read takes a
// unit with the high-speed bit to it and confirms it there; whatever goes
// wrong on the way (the unit refuses, the confirmation is lost, the unit did
// not hear the request, the adapter cannot take the rate) the job goes on at
// a rate that answers and says which, or ends asking for a restart of the
// unit. Whole jobs at each rate move their bytes exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "device/device_operations.h"
#include "image/hex_file.h"
#include "instant_unit.h"
#include "link/port_opener.h"
#include "link/zek_chan.h"
#include "calling_thread_unit.h"
#include "tests/support/job_run.h"
#include "unit_preset.h"

namespace fs = std::filesystem;

namespace {

struct LineRate : CallingThreadUnitTest {
  LineRate() : CallingThreadUnitTest("line_rate_", kCom) {}

  void Start(const char* preset, int rate, const std::function<void(TUnitConfig&)>& configure = nullptr) {
    TUnitConfig config = Preset(preset);
    if (configure) configure(config);
    StartUnit(config, [rate](CZEKchan& c) { ASSERT_EQ(c.SetLineRate(rate), 0); });
  }
  TJobRun ReadHead() {
    return Run([](CZEKchan& ch) { return ch.PostReadHead(); });
  }

  int UnitBaud() {
    return unit->With([](CUnitEngine& e) { return e.Baud(); });
  }
  int Sent(int command) {
    return unit->With([&](CUnitEngine& e) { return e.Stats().commands[command]; });
  }
  // The speed codes the unit was sent, in order.
  std::string Note() { return chan->RateNote(); }

  // Drops the unit's answers to the NOPs from the nth one on (counted from
  // now), `times` of them.
  void LoseNopAnswers(int nth, int times) {
    unit->With([&](CUnitEngine& e) {
      TByteFault f;
      f.side = TByteFault::kAnswer;
      f.kind = TByteFault::kDrop;
      f.command = NOP;
      f.nth = nth;
      f.times = times;
      e.Faults().single = f;
      return 0;
    });
  }

  static constexpr int kCom = 244;
};

// Upload of a full application and its download at every rate of the table
// (and at the default): the unit runs at the rate, and the flash and the
// downloaded file are the image, byte for byte.
TEST_F(LineRate, UploadAndDownloadAtEveryRateAreExact) {
  for (const char* preset : {"m328", "samc21"}) {
    for (const int rate : {0, 57600, 115200, 250000, 345500, 500000, 691000, 1000000}) {
      SCOPED_TRACE(::testing::Message() << preset << " at " << rate);
      Start(preset, rate);
      ASSERT_EQ(ReadHead(), TJobResult::kDone) << chan->ResultMessage() << " / " << chan->ResultDetail();
      const int expected = rate == 0 ? 115200 : rate;
      EXPECT_EQ(UnitBaud(), expected);
      EXPECT_EQ(chan->CurrentBaud(), expected);
      EXPECT_EQ(Note(), rate == 0 ? std::string() : "Line at " + std::to_string(expected) + " baud");

      const TDeviceHead head = chan->HeadSnapshot();
      const uint32_t start = head.family == FAMILY_SAMC ? 0xC000 : 0;
      const uint32_t limit = static_cast<uint32_t>(head.imageLimit);
      THexFile firmware(limit);
      for (uint32_t a = start; a < limit; ++a) firmware.data[a] = static_cast<uint8_t>((a * 7 + rate / 1000) % 251);
      const fs::path in = dir / "240101A_rate.hex", out = dir / "down.hex";
      ASSERT_EQ(firmware.StoreHex(in), 0);
      ASSERT_EQ(Run([&](CZEKchan& ch) { return ch.PostUpload(in, nullptr); }), TJobResult::kDone)
          << chan->ResultMessage() << " / " << chan->ResultDetail();
      ASSERT_EQ(Run([&](CZEKchan& ch) { return ch.PostDownload(out); }), TJobResult::kDone)
          << chan->ResultMessage() << " / " << chan->ResultDetail();
      EXPECT_EQ(UnitBaud(), expected) << "the later head reads keep the rate";
      const std::vector<uint8_t> flash =
          unit->With([&](CUnitEngine& e) { return std::vector<uint8_t>(e.Image().flash.begin(), e.Image().flash.begin() + limit); });
      THexFile downloaded(limit);
      ASSERT_EQ(downloaded.LoadHex(out), 0);
      const uint32_t end = limit;
      EXPECT_TRUE(std::equal(firmware.data.get() + start, firmware.data.get() + end, flash.begin() + start))
          << "flash differs from the image";
      EXPECT_TRUE(std::equal(flash.begin() + start, flash.begin() + end, downloaded.data.get() + start))
          << "download differs from the flash";
    }
  }
}

// Units that cannot follow get no SET_SPEED at all, and the line says so once.
TEST_F(LineRate, AUnitWithoutTheHighSpeedBitNeverGetsSetSpeed) {
  struct TCase {
    const char* preset;
    const char* note;
  } cases[] = {
      {"m128", "Line at 57600 baud: this unit has no high-speed commands"},
      {"m32-basic", "Line at 57600 baud: this unit has no high-speed commands"},
      {"dspic4011", "Line at 57600 baud: dsPIC units keep their rate"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.preset);
    Start(c.preset, 1000000);
    ASSERT_EQ(ReadHead(), TJobResult::kDone) << chan->ResultMessage();
    unsigned serial = 0;
    EXPECT_EQ(chan->RateNote(&serial), c.note);
    ASSERT_EQ(ReadHead(), TJobResult::kDone) << chan->ResultMessage();
    unsigned again = 0;
    chan->RateNote(&again);
    EXPECT_EQ(again, serial) << "said once, not at every head read";
    EXPECT_EQ(Sent(SET_SPEED), 0);
    EXPECT_EQ(UnitBaud(), 57600);
    EXPECT_EQ(chan->CurrentBaud(), 57600);
  }
}

// Each way the change can fail ends at a rate both ends run at, with the job
// going on there, or with the job failed and the operator asked to restart
// the unit; never with the two ends apart.
TEST_F(LineRate, AFailedChangeGoesOnAtARateThatAnswersOrAsksForARestart) {
  struct TCase {
    const char* name;
    int maxBaud;          // the unit's highest rate (0: every rate)
    int lostNopAnswers;   // answers of the confirmation lost
    bool lostRequest;     // the SET_SPEED request does not reach the unit
    bool adapterRefuses;  // the host's adapter cannot run at 1000000
    bool done;            // the head read succeeds
    int baud;             // where both ends are afterwards
    const char* note;
  } cases[] = {
      {"unit refuses", 500000, 0, false, false, true, 115200,
       "Line at 115200 baud: the unit refused 1000000 baud"},
      {"confirmation lost once", 0, 1, false, false, true, 1000000,
       "Line at 1000000 baud (confirmed at the second try)"},
      {"request not heard", 0, 0, true, false, true, 57600, "Line at 57600 baud: no answer at 1000000 baud"},
      {"adapter refuses", 0, 0, false, true, true, 115200, "Line at 115200 baud: the adapter refused 1000000 baud"},
      {"confirmation lost twice", 0, 2, false, false, false, 1000000, "No answer at 1000000 baud"},
  };
  // The NOPs a connection and a head read send without a change of rate;
  // the confirmation is the next one.
  Start("m328", 0);
  ASSERT_EQ(ReadHead(), TJobResult::kDone);
  const int nopsBefore = Sent(NOP);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start("m328", 1000000, [&](TUnitConfig& config) { config.maxBaud = c.maxBaud; });
    if (c.adapterRefuses) {
      ports->RegisterPortFactory(kCom, [u = unit](int baud) { return u->OpenPort(baud == 1000000 ? 115200 : baud); });
    }
    if (c.lostNopAnswers > 0) LoseNopAnswers(nopsBefore + 1, c.lostNopAnswers);
    if (c.lostRequest) {
      unit->With([](CUnitEngine& e) {
        TByteFault f;
        f.side = TByteFault::kRequest;
        f.kind = TByteFault::kDrop;
        f.command = SET_SPEED;
        f.nth = 1;
        f.times = 2;
        f.byte = 1;
        e.Faults().single = f;
        return 0;
      });
    }
    const TJobRun run = ReadHead();
    ASSERT_FALSE(run.timedOut);
    const int setSpeeds = Sent(SET_SPEED);
    if (c.lostNopAnswers > 0) {
      ASSERT_TRUE(unit->With([](CUnitEngine& e) { return e.Faults().single.fired; })) << "the fault missed the NOP";
    }
    EXPECT_EQ(Note(), c.note);
    if (c.done) {
      EXPECT_EQ(run, TJobResult::kDone) << chan->ResultMessage() << " / " << chan->ResultDetail();
      EXPECT_EQ(UnitBaud(), c.baud);
      EXPECT_EQ(chan->CurrentBaud(), c.baud);
      EXPECT_TRUE(chan->Connected());
      // and the link works there
      EXPECT_EQ(ReadHead(), TJobResult::kDone) << chan->ResultMessage();
      EXPECT_EQ(UnitBaud(), c.baud);
    } else {
      EXPECT_EQ(run, TJobResult::kHeadReadFailed);
      EXPECT_EQ(chan->ResultMessage(), "No answer after the rate change - power the unit off and on !");
      EXPECT_NE(std::string(chan->ResultDetail()).find("power it off and on"), std::string::npos) << chan->ResultDetail();
      EXPECT_EQ(UnitBaud(), c.baud);
      // The host waits at the announce rate; the restarted unit is found
      // and taken to the rate again.
      EXPECT_EQ(chan->CurrentBaud(), 57600);
      EXPECT_FALSE(chan->Connected());
      unit->PowerOn();
      EXPECT_EQ(ReadHead(), TJobResult::kDone) << chan->ResultMessage();
      EXPECT_EQ(UnitBaud(), 1000000);
    }
    if (c.adapterRefuses) { EXPECT_EQ(setSpeeds, 1) << "only the usual change to 115200 is sent"; }
    if (c.maxBaud) { EXPECT_EQ(Sent(SET_SPEED), setSpeeds + 1) << "a refusal is not asked again on the same link"; }
  }
}

// A unit that restarts at the raised rate is found again at the rate it
// announces at and taken back to the chosen one; the end of the link leaves
// the port as it was found and the unit reset.
TEST_F(LineRate, RestartAndDisconnectReturnTheLineToItsStartingRate) {
  Start("m328", 500000);
  ASSERT_EQ(ReadHead(), TJobResult::kDone) << chan->ResultMessage();
  ASSERT_EQ(chan->CurrentBaud(), 500000);
  unit->PowerOn();
  // The idle check notices; the head read that follows runs at the rate again.
  for (int i = 0; i < 200 && chan->UnitRestarts() == 0; ++i) chan->WorkerPass();
  EXPECT_EQ(chan->UnitRestarts(), 1);
  ASSERT_EQ(ReadHead(), TJobResult::kDone) << chan->ResultMessage();
  EXPECT_EQ(UnitBaud(), 500000);
  EXPECT_EQ(chan->CurrentBaud(), 500000);

  ASSERT_EQ(chan->StopThread(), 0);
  EXPECT_EQ(chan->CurrentBaud(), 57600) << "the port's own rate again";
  EXPECT_EQ(UnitBaud(), 57600) << "the unit was reset";
}

TEST_F(LineRate, OnlyTheTablesRatesAreTaken) {
  CZEKchan c;
  for (const int baud : {57600, 115200, 250000, 345500, 500000, 691000, 1000000, 0}) EXPECT_EQ(c.SetLineRate(baud), 0) << baud;
  for (const int baud : {9600, 230400, 921600, -1}) EXPECT_EQ(c.SetLineRate(baud), 3) << baud;
}

}  // namespace
