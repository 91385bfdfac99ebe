/*
 * Runs a simulated unit on a virtual clock. Each host port is a thin adapter that keeps its own
 * baud and read wait and passes reads, writes and flushes to the shared CInstantUnit, which holds
 * the engine and the clock under one mutex. A read runs the engine forward until a byte at the
 * host's rate is due or the wait is over, moving the clock as it goes. A write reaches the engine
 * only when both rates match, and the frame observer runs after the lock is released. Once the
 * unit is unplugged, by a call or after a frame count, reads return nothing and writes are
 * dropped.
 */
#include "instant_unit.h"

#include <algorithm>

#include "link/port_opener.h"

namespace {

// The host's end of the line: its own rate and read wait, the unit shared.
class CInstantUnitPort final : public CSerialPort {
 public:
  CInstantUnitPort(std::shared_ptr<CInstantUnit> unit, int baud) : unit_(std::move(unit)) { settings_.baud = baud; }

  void SetReadWait(int ms) override {
    // A negative wait is clamped to zero. timeouts[2] carries the wait, so SaveSettings and
    // RestoreSettings keep it.
    readWaitMs_ = ms < 0 ? 0 : ms;
    settings_.timeouts[2] = static_cast<uint32_t>(readWaitMs_);
  }
  int ReadByte(uint8_t& b) override { return unit_->Read(b, readWaitMs_, settings_.baud); }
  void WriteByte(uint8_t b) override { unit_->Write(b, settings_.baud); }
  void FlushInput() override { unit_->Flush(); }
  TPortSettings SaveSettings() override { return settings_; }
  void RestoreSettings(const TPortSettings& settings) override {
    const int baud = settings_.baud;
    settings_ = settings;
    readWaitMs_ = static_cast<int>(settings.timeouts[2]);
    // Saved settings without a usable baud (zero or less) keep the port's current rate.
    if (settings_.baud <= 0) settings_.baud = baud;
  }
  int Baud() const override { return settings_.baud; }
  bool Lost() const override { return unit_->Unplugged(); }

 private:
  std::shared_ptr<CInstantUnit> unit_;
  TPortSettings settings_;
  int readWaitMs_ = 0;
};

}  // namespace

CInstantUnit::CInstantUnit(std::unique_ptr<CUnitEngine> engine) : engine_(std::move(engine)) {}

std::shared_ptr<CInstantUnit> CInstantUnit::Make(std::unique_ptr<CUnitEngine> engine) {
  return std::make_shared<CInstantUnit>(std::move(engine));
}

std::shared_ptr<CInstantUnit> CInstantUnit::Make(const TUnitConfig& config) {
  return Make(std::make_unique<CUnitEngine>(config));
}

void CInstantUnit::Register(CPortOpener& ports, int n) {
  // The factory holds a shared_ptr, so the unit lives as long as the registration.
  // shared_from_this only works on a unit owned through Make.
  ports.RegisterPortFactory(n, [unit = shared_from_this()](int baud) { return unit->OpenPort(baud); });
}

std::unique_ptr<CSerialPort> CInstantUnit::OpenPort(int baud) {
  return std::make_unique<CInstantUnitPort>(shared_from_this(), baud);
}

int CInstantUnit::Attach(CZEKchan& chan, int n, std::shared_ptr<CPortOpener> ports) {
  Register(*ports, n);
  chan.SetPortOpener(std::move(ports));
  PowerOn();
  // The unit is powered on before the channel gets its pause and clock. The first non-zero result
  // stops the attach.
  if (const int r = chan.SetPauseFunction(PauseFunction()); r != 0) return r;
  if (const int r = chan.SetClockFunction(ClockFunction()); r != 0) return r;
  return chan.OpenPort(n, 57600);
}

void CInstantUnit::PowerOn() {
  std::lock_guard<std::mutex> lock(mutex_);
  engine_->PowerOn(nowUs_);
}

std::function<void(int)> CInstantUnit::PauseFunction() {
  return [unit = shared_from_this()](int ms) { unit->Pass(ms); };
}

std::function<int64_t()> CInstantUnit::ClockFunction() {
  // Microseconds are truncated to milliseconds: 2500 us reads as 2 ms.
  return [unit = shared_from_this()] { return static_cast<int64_t>(unit->NowUs() / 1000); };
}

void CInstantUnit::Pass(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A pause of zero or less leaves the clock where it is and only brings the engine up to date.
  if (ms > 0) nowUs_ += static_cast<uint64_t>(ms) * 1000;
  engine_->Advance(nowUs_);
}

uint64_t CInstantUnit::NowUs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nowUs_;
}

bool CInstantUnit::NextByte(uint64_t untilUs, int hostBaud, uint8_t& b) {
  for (;;) {
    engine_->Advance(nowUs_);
    TLineByte lb;
    while (engine_->PopOutput(nowUs_, lb)) {
      // A byte sent at another rate is popped and dropped, not kept for later.
      if (lb.baud != hostBaud) continue;  // a framing error on the host's side
      b = lb.value;
      return true;
    }
    const uint64_t next = engine_->NextDueUs();
    // With nothing scheduled, or the next event after the wait, the clock stays at the last due
    // time.
    if (next == UINT64_MAX || next > untilUs) return false;
    // Scheduled work may lie in the past of a clock that a write moved on.
    nowUs_ = std::max(nowUs_, next);
  }
}

void CInstantUnit::UnplugAfterFrames(int frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The count starts from now: with 10 frames heard and frames = 3, the unit is unplugged once 13
  // are heard.
  unplugAtFrames_ = engine_->Stats().frames + frames;
}

void CInstantUnit::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  unplugged_ = true;
}

bool CInstantUnit::Unplugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unplugged_;
}

bool CInstantUnit::PulledLocked() {
  if (!unplugged_ && unplugAtFrames_ >= 0 && engine_->Stats().frames >= unplugAtFrames_) unplugged_ = true;
  return unplugged_;
}

int CInstantUnit::Read(uint8_t& b, int waitMs, int hostBaud) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (PulledLocked()) return 0;
  // For example, nowUs_ 5000 and a wait of 20 ms give an until of 25000 us.
  const uint64_t until = nowUs_ + static_cast<uint64_t>(waitMs) * 1000;
  if (NextByte(until, hostBaud, b)) return 1;
  // Nothing came: the whole wait has passed, as it would have on the line.
  nowUs_ = std::max(nowUs_, until);
  engine_->Advance(nowUs_);
  return 0;
}

void CInstantUnit::Write(uint8_t b, int hostBaud) {
  std::function<void()> observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (PulledLocked()) return;
    engine_->Advance(nowUs_);
    const auto framesBefore = engine_->Stats().frames;
    // A byte at a mismatched rate is lost, but the engine has still advanced to the current time.
    if (engine_->Baud() == hostBaud) engine_->Receive(b, nowUs_);
    if (engine_->Stats().frames != framesBefore) observer = frameObserver_;
  }
  // Outside the lock: the observer may look at the unit too.
  if (observer) observer();
}

void CInstantUnit::SetFrameObserver(std::function<void()> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  frameObserver_ = std::move(observer);
}

void CInstantUnit::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  engine_->Advance(nowUs_);
  TLineByte lb;
  // Only output due by the current time is dropped; bytes scheduled later still arrive.
  while (engine_->PopOutput(nowUs_, lb)) {
  }
}
