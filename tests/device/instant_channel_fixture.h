#pragma once
// A simulated unit on a virtual clock wired to a link channel in one process:
// the unit of a preset stands for COMn, the channel's worker runs with the
// device operations and its pauses move the unit's clock. Every read wait and
// frame gap happens as on the line, and costs no wall time, so tests that
// wait out many of them (faults on the line) run in milliseconds.

#include <functional>
#include <memory>
#include <vector>

#include "instant_unit.h"
#include "job/job_runner.h"
#include "link/port_opener.h"
#include "link/zek_chan.h"
#include "tests/support/job_run.h"
#include "tests/support/wait_for.h"
#include "unit_preset.h"

class TInstantChannel {
 public:
  static constexpr int kDefaultCom = 242;

  static TUnitConfig Config(const char* preset) {
    TUnitConfig config;
    config.preset = *FindUnitPreset(preset);
    return config;
  }

  // `prepare` may change the unit's memories and identity before it is powered on.
  TInstantChannel(const TUnitConfig& config, const std::function<void(CUnitEngine&)>& prepare, int com,
                  const TLinkTiming& timing)
      : com_(com), unitOwner_(CInstantUnit::Make(config)), unit(*unitOwner_) {
    if (prepare) unit.With([&](CUnitEngine& e) { prepare(e); });
    chan.SetTiming(timing);
    opened = unit.Attach(chan, com_);
    started = opened == 0 ? chan.StartThread() : -1;
  }
  ~TInstantChannel() {
    chan.ClosePort();
  }
  TInstantChannel(const TInstantChannel&) = delete;
  TInstantChannel& operator=(const TInstantChannel&) = delete;

  // The worker catches the unit's announce; a unit that went astray is
  // powered on again.
  bool WaitConnected(int msPerAttempt = 3000, int attempts = 3) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      if (WaitFor([this] { return chan.Connected() != 0; }, msPerAttempt)) return true;
      unit.PowerOn();
    }
    return false;
  }

  // Posts with `post` and waits for the job to end; a job still pending
  // after `limitMs` of wall time counts as timed out.
  TJobRun RunJob(const std::function<TPostResult(CZEKchan&)>& post, int limitMs = 20000) {
    return RunPostedJob(chan, post, limitMs);
  }

  TJobRun ConnectAndReadHead() {
    if (!WaitConnected()) return JobTimedOut();
    return RunJob([](CZEKchan& c) { return c.PostReadHead(); });
  }

  int UnitBaud() {
    return unit.With([](CUnitEngine& e) { return e.Baud(); });
  }
  std::vector<uint8_t> Flash(uint32_t address, int n) {
    return unit.With([&](CUnitEngine& e) {
      return std::vector<uint8_t>(e.Image().flash.begin() + address, e.Image().flash.begin() + address + n);
    });
  }

 private:
  int com_;
  std::shared_ptr<CInstantUnit> unitOwner_;

 public:
  CInstantUnit& unit;
  CZEKchan chan{MakeJobRunner()};
  int opened = -1;
  int started = -1;
};
