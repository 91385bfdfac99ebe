#pragma once
// A unit on a virtual clock wired to a channel whose worker passes run on the
// test's own thread: the unit's clock stands still between passes and says
// how long a job took on the line, and every run takes the same steps.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "instant_unit.h"
#include "job/job_runner.h"
#include "link/port_opener.h"
#include "link/zek_chan.h"
#include "station_home.h"
#include "tests/support/job_run.h"
#include "unit_preset.h"

class CallingThreadUnitTest : public StationHomeTest {
 protected:
  CallingThreadUnitTest(const char* prefix, int com) : StationHomeTest(prefix), com_(com) {}

  void TearDown() override {
    chan.reset();
    StationHomeTest::TearDown();
  }

  // A fresh unit and channel; `prepare` adjusts the channel before it opens
  // the unit's port (timing, rate), `attached` after (pauses of its own).
  void StartUnit(const TUnitConfig& config, const std::function<void(CZEKchan&)>& prepare = nullptr,
                 const std::function<void(CZEKchan&)>& attached = nullptr) {
    chan.reset();
    unit = CInstantUnit::Make(config);
    chan = std::make_unique<CZEKchan>(MakeJobRunner());
    if (prepare) prepare(*chan);
    ports = std::make_shared<CPortOpener>();
    ASSERT_EQ(unit->Attach(*chan, com_, ports), 0);
    if (attached) attached(*chan);
    ASSERT_EQ(chan->StartOnCallingThread(), 0);
  }

  static TUnitConfig Preset(const char* preset) {
    TUnitConfig config;
    config.preset = *FindUnitPreset(preset);
    return config;
  }

  bool Connect() {
    for (int i = 0; i < 20000 && !chan->Connected(); ++i) chan->WorkerPass();
    return chan->Connected() != 0;
  }

  TJobRun Run(const std::function<TPostResult(CZEKchan&)>& post) {
    if (!Connect()) return JobTimedOut();
    const TPostResult posted = post(*chan);
    if (posted != TPostResult::kDone) return JobRefused(posted);
    for (int i = 0; i < 20000 && chan->JobPending(); ++i) chan->WorkerPass();
    return chan->JobPending() ? JobTimedOut() : JobEnded(chan->JobResult());
  }

  int Com() const { return com_; }

  std::shared_ptr<CInstantUnit> unit;
  std::unique_ptr<CZEKchan> chan;
  // The channel's: a test may put another factory under the unit's number.
  std::shared_ptr<CPortOpener> ports;

 private:
  int com_;
};
