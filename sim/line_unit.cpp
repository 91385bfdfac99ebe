/*
 * Runs a simulated unit engine on its own thread against the peer end of a virtual line, timing
 * everything in microseconds from the object's creation. Start powers the engine on and matches
 * the peer's rate to it before launching Run. Run alternates between flushing output that is due
 * and waiting for host bytes. Every engine call, including those made through With and PowerCycle,
 * happens under one mutex.
 */
#include "line_unit.h"

#include <algorithm>

CLineUnit::CLineUnit(std::shared_ptr<CVirtualLine> line, std::unique_ptr<CUnitEngine> engine)
    : line_(std::move(line)), engine_(std::move(engine)) {}

CLineUnit::CLineUnit(std::shared_ptr<CVirtualLine> line, const TUnitConfig& config)
    : CLineUnit(std::move(line), std::make_unique<CUnitEngine>(config)) {}

CLineUnit::~CLineUnit() { Stop(); }

uint64_t CLineUnit::NowUs() const {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - epoch_).count());
}

void CLineUnit::Start() {
  // A second Start while the thread runs does nothing, so the engine is not powered on twice.
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    engine_->PowerOn(NowUs());
    line_->Peer().SetBaud(engine_->Baud());
  }
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void CLineUnit::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void CLineUnit::PowerCycle() {
  std::lock_guard<std::mutex> lock(mutex_);
  engine_->PowerOn(NowUs());
  line_->Peer().SetBaud(engine_->Baud());
}

void CLineUnit::Flush(uint64_t nowUs) {
  CVirtualLine::CEnd& peer = line_->Peer();
  engine_->Advance(nowUs);
  TLineByte lb;
  while (engine_->PopOutput(nowUs, lb)) {
    peer.SetBaud(lb.baud);
    peer.Write(lb.value);
  }
  // Output bytes may carry rates other than the engine's current one, so the peer is set back to
  // the engine's rate once the queue is drained.
  peer.SetBaud(engine_->Baud());
}

void CLineUnit::Run() {
  CVirtualLine::CEnd& peer = line_->Peer();
  while (!stop_) {
    // Wake when the next byte is due, to the microsecond: a paced line must
    // not round every answer up to the next millisecond.
    uint64_t waitUs = 5000;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const uint64_t now = NowUs();
      Flush(now);
      const uint64_t next = engine_->NextDueUs();
      // A due time at or before now leaves the 5000 µs cap; a byte due 1200 µs ahead gives a 1200
      // µs wait.
      if (next > now) waitUs = std::min<uint64_t>(waitUs, next - now);
    }
    uint8_t b;
    if (peer.ReadFor(b, std::chrono::microseconds(waitUs))) {
      std::lock_guard<std::mutex> lock(mutex_);
      const uint64_t now = NowUs();
      // A whole request is there at once: taken in one wake, not one per byte.
      do {
        engine_->Receive(b, now);
      } while (peer.ReadFor(b, std::chrono::microseconds(0)));
      Flush(now);
    }
  }
}
