#pragma once
// A simulated unit on a virtual clock: no thread and no real waits. The unit
// runs on the thread that uses its port (the channel's worker); a read that
// finds nothing lets the unit's clock run to its next scheduled byte, or to
// the end of the read wait, at once, and the channel's pauses move the same
// clock (PauseFunction). A job that would take seconds against a paced line,
// or minutes of read waits against a noisy one, finishes in the time the host
// and the unit need to compute it, with every timeout, frame gap and retry
// happening as it would on the line.
//
// An idle worker checks the link as fast as the clock lets it: post the next
// job soon, or stop the worker.
//
// The unit stands for a COM number like a virtual line (Register): each open
// makes a new port on the same unit, so a speed change that reopens the port
// keeps talking to it. Bytes cross only at the rate both ends run at.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "link/port_opener.h"
#include "link/serial_port.h"
#include "link/zek_chan.h"
#include "unit_engine.h"

class CInstantUnit : public std::enable_shared_from_this<CInstantUnit> {
 public:
  static std::shared_ptr<CInstantUnit> Make(const TUnitConfig& config);
  static std::shared_ptr<CInstantUnit> Make(std::unique_ptr<CUnitEngine> engine);

  // COMn of `ports` opens a port on this unit until ports.UnregisterPort(n).
  void Register(CPortOpener& ports, int n);
  std::unique_ptr<CSerialPort> OpenPort(int baud);

  // Stands for COMn of `ports` (the channel's opener from then on), powers
  // the unit on, and opens COMn on `chan` with the channel's pauses on this
  // unit's clock; before the channel starts. 0, or the non-zero result of
  // SetPauseFunction, SetClockFunction or OpenPort.
  int Attach(CZEKchan& chan, int n, std::shared_ptr<CPortOpener> ports = std::make_shared<CPortOpener>());
  // Powers the unit on at the current virtual time.
  void PowerOn();
  // What the channel calls instead of sleeping (CZEKchan::SetPauseFunction).
  std::function<void(int)> PauseFunction();
  // The channel's clock for its total deadlines (CZEKchan::SetClockFunction).
  std::function<int64_t()> ClockFunction();
  // Lets the unit's clock run by ms.
  void Pass(int ms);
  // The adapter is pulled once the unit has heard `frames` more complete
  // request frames: every port on the unit reports itself lost (hung up),
  // as a USB adapter's device does when it goes.
  void UnplugAfterFrames(int frames);
  void Unplug();
  bool Unplugged() const;
  // Called on the host's thread each time the unit has heard one more
  // complete request frame: a test looks at the channel between exchanges,
  // at the same points in every run.
  void SetFrameObserver(std::function<void()> observer);
  uint64_t NowUs() const;

  // Runs f with the engine while the host side keeps off it.
  template <class F>
  auto With(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(*engine_);
  }

  // The port's side, at the host's rate.
  int Read(uint8_t& b, int waitMs, int hostBaud);
  void Write(uint8_t b, int hostBaud);
  void Flush();

  explicit CInstantUnit(std::unique_ptr<CUnitEngine> engine);

 private:
  // The next byte the unit sent at the host's rate that is due by `untilUs`,
  // moving the clock to it; bytes at another rate are lost on the way.
  bool NextByte(uint64_t untilUs, int hostBaud, uint8_t& b);

  // Whether the adapter is pulled by now (under mutex_).
  bool PulledLocked();

  mutable std::mutex mutex_;
  std::unique_ptr<CUnitEngine> engine_;
  uint64_t nowUs_ = 0;
  int unplugAtFrames_ = -1;
  bool unplugged_ = false;
  std::function<void()> frameObserver_;
};
