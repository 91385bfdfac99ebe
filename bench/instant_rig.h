#pragma once
// A link channel and a simulated unit on a virtual clock (CInstantUnit) in
// the same process, for benches that run many whole jobs: every read wait,
// pause and retry of the line passes on the unit's clock at once, so the
// channel keeps the timing it is given and a job costs only the time the two
// ends need to compute it.
//
// TBenchHome gives the process a home with a station file and an empty
// reference directory, as the head read and the upload's last step expect.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "device/head_read.h"
#include "instant_unit.h"
#include "job/job_runner.h"
#include "link/port_opener.h"
#include "link/zek_chan.h"
#include "tests/support/job_run.h"
#include "unit_engine.h"

class TBenchHome {
 public:
  explicit TBenchHome(const std::string& name)
      : dir(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "TESTBL");
    std::ofstream(dir / "test_tavrel.txt") << "PC7\n";
    setenv("RIZAVAZI_HOME", dir.c_str(), 1);
  }
  ~TBenchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  TBenchHome(const TBenchHome&) = delete;
  TBenchHome& operator=(const TBenchHome&) = delete;

  const std::filesystem::path dir;
};

class CInstantRig {
 public:
  static constexpr int kDefaultCom = 243;

  // `prepare` may change the unit's memories before it is powered on. With
  // `callingThread` the worker's passes run on the caller's thread (no
  // thread hand-over per exchange, and a seed replays a job exactly).
  explicit CInstantRig(const TUnitConfig& config, const std::function<void(CUnitEngine&)>& prepare = nullptr,
                       const TLinkTiming& timing = TLinkTiming{}, int com = kDefaultCom, int lineRate = 0,
                       bool callingThread = false)
      : com_(com), callingThread_(callingThread), unit(CInstantUnit::Make(config)) {
    if (prepare) unit->With([&](CUnitEngine& e) { prepare(e); });
    chan = std::make_unique<CZEKchan>(MakeJobRunner());
    started = chan->SetTiming(timing) == 0 && chan->SetLineRate(lineRate) == 0 && unit->Attach(*chan, com_) == 0 &&
              (callingThread ? chan->StartOnCallingThread() : chan->StartThread()) == 0;
  }
  ~CInstantRig() {
    StopChannel();
  }
  CInstantRig(const CInstantRig&) = delete;
  CInstantRig& operator=(const CInstantRig&) = delete;

  // Waits for the connection, posts with `post` and waits for the job to
  // end; either wait longer than `limitMs` of wall time counts as timed out.
  // A worker that finds no unit within `connectLimitMs` of the unit's clock
  // (a cable pulled before the job) is given up on: nothing is posted, the
  // run counts as timed out and `gaveUpConnecting` tells why.
  TJobRun RunJob(const std::function<TPostResult(CZEKchan&)>& post, int limitMs, int connectLimitMs = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    const uint64_t connectEndUs = unit->NowUs() + static_cast<uint64_t>(connectLimitMs) * 1000;
    gaveUpConnecting = false;
    const bool linked = started && Until(end, [&] {
                          if (chan->Connected() != 0) return true;
                          gaveUpConnecting = unit->NowUs() > connectEndUs;
                          return gaveUpConnecting;
                        }) && !gaveUpConnecting;
    if (!linked) return JobTimedOut();
    const TPostResult posted = post(*chan);
    if (posted != TPostResult::kDone) return JobRefused(posted);
    if (!Until(end, [this] { return chan->JobPending() == 0; })) return JobTimedOut();
    return JobEnded(chan->JobResult());
  }

  // Stops the worker and closes the port, so the unit's memories hold still.
  void StopChannel() { chan.reset(); }

  std::vector<uint8_t> Flash(uint32_t address, uint32_t n) {
    return unit->With([&](CUnitEngine& e) {
      return std::vector<uint8_t>(e.Image().flash.begin() + address, e.Image().flash.begin() + address + n);
    });
  }

 private:
  template <class F>
  bool Until(std::chrono::steady_clock::time_point end, F condition) {
    for (unsigned pass = 0; !condition(); ++pass) {
      if ((pass & 63) == 0 && std::chrono::steady_clock::now() >= end) return condition();
      if (callingThread_)
        chan->WorkerPass();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  int com_;
  bool callingThread_;

 public:
  std::shared_ptr<CInstantUnit> unit;
  std::unique_ptr<CZEKchan> chan;
  bool started = false;
  bool gaveUpConnecting = false;
};
