#pragma once
// A simulated unit on the peer end of an in-process virtual line: one thread
// moves bytes between the line and the unit engine against the real clock,
// each byte sent at the rate the unit ran at when it sent it (a byte the host
// sends at another rate than the unit's is lost, as a framing error).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "link/virtual_line.h"
#include "unit_engine.h"

class CLineUnit {
 public:
  CLineUnit(std::shared_ptr<CVirtualLine> line, std::unique_ptr<CUnitEngine> engine);
  explicit CLineUnit(std::shared_ptr<CVirtualLine> line, const TUnitConfig& config);
  ~CLineUnit();
  CLineUnit(const CLineUnit&) = delete;
  CLineUnit& operator=(const CLineUnit&) = delete;

  // Starts the thread and powers the unit on (it announces unless found running).
  void Start();
  void Stop();
  void PowerCycle();

  // Runs f with the engine while the thread keeps off it.
  template <class F>
  auto With(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(*engine_);
  }

 private:
  void Run();
  void Flush(uint64_t nowUs);
  uint64_t NowUs() const;

  std::shared_ptr<CVirtualLine> line_;
  std::unique_ptr<CUnitEngine> engine_;
  std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
};
