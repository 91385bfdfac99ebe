#pragma once
// A simulated unit wired to a link channel in one process, for end-to-end tests
// of the jobs: the unit of a preset runs on the peer end of a virtual line that
// the channel opens as COMn, the channel's worker runs, the device operations
// are installed. Helpers wait for the connection and run a job to its end
// within a time limit.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "job/job_runner.h"
#include "line_unit.h"
#include "link/port_opener.h"
#include "link/virtual_line.h"
#include "link/zek_chan.h"
#include "tests/support/job_run.h"
#include "tests/support/short_timing.h"
#include "tests/support/wait_for.h"
#include "unit_preset.h"

class TSimChannel {
 public:
  static constexpr int kDefaultCom = 240;

  static TUnitConfig Config(const std::string& preset) {
    TUnitConfig config;
    config.preset = *FindUnitPreset(preset);
    return config;
  }

  // `prepare` may change the unit's memories and identity before it is powered on.
  explicit TSimChannel(const TUnitConfig& config, const std::function<void(CUnitEngine&)>& prepare = nullptr,
                       int com = kDefaultCom, const TLinkTiming& timing = TLinkTiming{})
      : com_(com), unit(line, config) {
    chan.SetTiming(timing);
    if (prepare) unit.With([&](CUnitEngine& e) { prepare(e); });
    auto ports = std::make_shared<CPortOpener>();
    ports->RegisterVirtualLine(com_, line);
    chan.SetPortOpener(ports);
    opened = chan.OpenPort(com_, 57600);
    started = opened == 0 ? chan.StartThread() : -1;
    unit.Start();
  }
  explicit TSimChannel(const std::string& preset, const std::function<void(CUnitEngine&)>& prepare = nullptr)
      : TSimChannel(Config(preset), prepare) {}
  // A unit of the preset with the channel's waits given (ShortLinkTiming for
  // tests of faults).
  TSimChannel(const std::string& preset, const TLinkTiming& timing)
      : TSimChannel(Config(preset), nullptr, kDefaultCom, timing) {}

  ~TSimChannel() {
    chan.ClosePort();
    unit.Stop();
  }
  TSimChannel(const TSimChannel&) = delete;
  TSimChannel& operator=(const TSimChannel&) = delete;

  // The worker catches the unit's announce. A unit thread that a loaded
  // machine wakes late can miss the 1 ms answer window after it; that is the
  // scheduler's fault, not the protocol's, so the unit is powered on again.
  bool WaitConnected(int msPerAttempt = 3000, int attempts = 3) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      if (WaitFor([this] { return chan.Connected() != 0; }, msPerAttempt)) return true;
      unit.PowerCycle();
    }
    return false;
  }

  // Posts with `post` (which returns the post's result) and waits for the
  // job to end; a job still pending after `limitMs` counts as timed out.
  TJobRun RunJob(const std::function<TPostResult(CZEKchan&)>& post, int limitMs = 20000) {
    return RunPostedJob(chan, post, limitMs);
  }

  TJobRun ReadHead(int limitMs = 20000) {
    return RunJob([](CZEKchan& c) { return c.PostReadHead(); }, limitMs);
  }

  // Connects, then reads the head; the head read's result.
  TJobRun ConnectAndReadHead() {
    if (!WaitConnected()) return JobTimedOut();
    return ReadHead();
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

 public:
  std::shared_ptr<CVirtualLine> line = std::make_shared<CVirtualLine>();
  CLineUnit unit;
  CZEKchan chan{MakeJobRunner()};
  int opened = -1;
  int started = -1;
};
