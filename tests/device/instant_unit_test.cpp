// Jobs against a simulated unit on a virtual clock: the unit runs on the
// worker's thread behind its port, the channel's pauses move the unit's clock,
// and every read wait that finds nothing passes at once. The channel keeps
// its real timing here, so a job that has to wait out its read waits (a
// pulled cable) shows them on the unit's clock, not on the wall clock.

#include "instant_unit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "device/head_read.h"
#include "image/hex_file.h"
#include "job/job_runner.h"
#include "link/port_opener.h"
#include "link/zek_chan.h"
#include "station_home.h"
#include "tests/support/job_run.h"
#include "tests/support/wait_for.h"
#include "unit_preset.h"

namespace fs = std::filesystem;

namespace {

struct InstantUnit : StationHomeTest {
  InstantUnit() : StationHomeTest("instant_unit_") {}
  void TearDown() override {
    chan.reset();
    StationHomeTest::TearDown();
  }

  // Starts a channel on COM241, a unit of the preset.
  void Start(const char* preset, const std::function<void(TUnitConfig&)>& shape = nullptr) {
    TUnitConfig config;
    config.preset = *FindUnitPreset(preset);
    if (shape) shape(config);
    chan.reset();
    unit = CInstantUnit::Make(config);
    chan = std::make_unique<CZEKchan>(MakeJobRunner());
    ASSERT_EQ(unit->Attach(*chan, kCom), 0);
    ASSERT_EQ(chan->StartThread(), 0);
  }

  TJobRun Run(const std::function<TPostResult(CZEKchan&)>& post) {
    if (!WaitFor([this] { return chan->Connected() != 0; }, 20000)) return JobTimedOut();
    return RunPostedJob(*chan, post, 60000);
  }

  static constexpr int kCom = 241;
  std::shared_ptr<CInstantUnit> unit;
  std::unique_ptr<CZEKchan> chan;
};

std::vector<uint8_t> Bytes(int n, int seed) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return v;
}

TEST_F(InstantUnit, UploadAndDownloadEveryFamily) {
  for (const char* preset : {"m328", "m128", "m32-basic", "dspic4011", "sh7047", "samc21"}) {
    SCOPED_TRACE(preset);
    Start(preset);
    ASSERT_EQ(Run([](CZEKchan& c) { return c.PostReadHead(); }), TJobResult::kDone) << chan->ResultMessage();
    const TDeviceHead head = chan->HeadSnapshot();
    const uint32_t start = head.family == FAMILY_SAMC ? 0xC000 : 0x100;
    THexFile firmware(static_cast<uint32_t>(head.imageLimit));
    const std::vector<uint8_t> bytes = Bytes(3000, 1);
    std::copy(bytes.begin(), bytes.end(), firmware.data.get() + start);
    const fs::path in = dir / "231104C_instant.hex";
    ASSERT_EQ(firmware.StoreHex(in), 0);
    ASSERT_EQ(Run([&](CZEKchan& c) { return c.PostUpload(in, nullptr); }), TJobResult::kDone)
        << chan->ResultMessage() << " / " << chan->ResultDetail();
    const std::vector<uint8_t> flash = unit->With([&](CUnitEngine& e) {
      return std::vector<uint8_t>(e.Image().flash.begin() + start, e.Image().flash.begin() + start + 3000);
    });
    EXPECT_EQ(flash, bytes);

    const fs::path out = dir / "down.hex";
    ASSERT_EQ(Run([&](CZEKchan& c) { return c.PostDownload(out); }), TJobResult::kDone) << chan->ResultMessage();
    THexFile downloaded(static_cast<uint32_t>(head.imageLimit));
    ASSERT_EQ(downloaded.LoadHex(out), 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), downloaded.data.get() + start));
  }
}

TEST_F(InstantUnit, APulledCableWaitsOutEveryReadWaitOnTheUnitsClock) {
  Start("m328", [](TUnitConfig& c) { c.faults.silentAfterPages = 3; });
  ASSERT_EQ(Run([](CZEKchan& c) { return c.PostReadHead(); }), TJobResult::kDone) << chan->ResultMessage();
  THexFile firmware(static_cast<uint32_t>(chan->HeadSnapshot().imageLimit));
  const std::vector<uint8_t> bytes = Bytes(4000, 2);
  std::copy(bytes.begin(), bytes.end(), firmware.data.get());
  const fs::path in = dir / "231104C_pulled.hex";
  ASSERT_EQ(firmware.StoreHex(in), 0);
  const uint64_t before = unit->NowUs();
  EXPECT_EQ(Run([&](CZEKchan& c) { return c.PostUpload(in, nullptr); }),
            TJobResult::kStepFailed);
  // Four attempts of the step, each ending in a full 800 ms read wait.
  EXPECT_GE(unit->NowUs() - before, 4u * 800u * 1000u);
}

// The worker's passes on the test's own thread: the same jobs, with no
// thread and nothing left to timing, and a blocking post runs the passes
// itself until its job ends.
TEST_F(InstantUnit, JobsRunOnTheCallingThread) {
  TUnitConfig config;
  config.preset = *FindUnitPreset("m328");
  unit = CInstantUnit::Make(config);
  chan = std::make_unique<CZEKchan>(MakeJobRunner());
  ASSERT_EQ(unit->Attach(*chan, kCom), 0);
  EXPECT_EQ(chan->PostReadHead(), TPostResult::kNoWorker);
  ASSERT_EQ(chan->StartOnCallingThread(), 0);
  EXPECT_FALSE(chan->WorkerRunning());
  EXPECT_EQ(chan->StartOnCallingThread(), 2);
  EXPECT_EQ(chan->SetTiming(TLinkTiming{}), 2);

  for (int i = 0; i < 100 && !chan->Connected(); ++i) chan->WorkerPass();
  ASSERT_TRUE(chan->Connected());
  EXPECT_EQ(chan->Link().how, CONNECTED_ANNOUNCE);
  EXPECT_EQ(chan->PostSpeed(1), TPostResult::kDone);
  EXPECT_EQ(unit->With([](CUnitEngine& e) { return e.Baud(); }), 115200);

  const auto runPosted = [this](TPostResult posted) {
    if (posted != TPostResult::kDone) return JobRefused(posted);
    for (int i = 0; i < 50 && chan->JobPending(); ++i) chan->WorkerPass();
    return chan->JobPending() ? JobTimedOut() : JobEnded(chan->JobResult());
  };
  ASSERT_EQ(runPosted(chan->PostReadHead()), TJobResult::kDone) << chan->ResultMessage();
  const fs::path out = dir / "down.hex";
  ASSERT_EQ(runPosted(chan->PostDownload(out)), TJobResult::kDone) << chan->ResultMessage();
  const int limit = chan->HeadSnapshot().imageLimit;
  THexFile downloaded(static_cast<uint32_t>(limit));
  ASSERT_EQ(downloaded.LoadHex(out), 0);
  unit->With([&](CUnitEngine& e) {
    EXPECT_TRUE(std::equal(e.Image().flash.begin(), e.Image().flash.begin() + limit, downloaded.data.get()));
    return 0;
  });

  // Stopping leaves the bootloader reset, as it does behind a worker thread.
  const int resetsBefore = unit->With([](CUnitEngine& e) { return e.Stats().commands[RESET]; });
  EXPECT_EQ(chan->StopThread(), 0);
  EXPECT_EQ(unit->With([](CUnitEngine& e) { return e.Stats().commands[RESET]; }), resetsBefore + 1);
  EXPECT_EQ(chan->PostReadHead(), TPostResult::kNoWorker);
  EXPECT_EQ(chan->SetTiming(TLinkTiming{}), 0);
}

}  // namespace

