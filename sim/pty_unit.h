#pragma once
// A simulated unit behind a pseudo-terminal, for zeksim: the host opens the
// terminal side like any serial device (through the link <config>/ports/comN).
// Bytes cross only when the host's terminal rate equals the unit's, as on a
// real line. The unit is powered on when the host first opens the port and
// has set the unit's rate on it, and again whenever the host opens it after
// it stayed closed for 300 ms or more
// (a closed-and-reopened port within a speed change does not restart it), so
// every new connection sees the announce, as when the operator switches the
// ignition on after pressing Connect. A unit "found running" is powered from
// the start instead and is restarted only by RESET or a power cycle.

#include <atomic>
#include <chrono>
#include <string>

#include "unit_engine.h"

class CPtyUnit {
 public:
  explicit CPtyUnit(CUnitEngine& engine) : engine_(engine) {}
  ~CPtyUnit();

  // Opens the pseudo-terminal; 0 on success, else 1 with the reason in error.
  int Open(std::string& error);
  const std::string& TerminalPath() const { return terminal_; }

  // Serves until stop becomes true; powerCycle is cleared when acted on.
  void Serve(const std::atomic<bool>& stop, std::atomic<bool>& powerCycle, double powerCycleAfterS);

 private:
  uint64_t NowUs() const;
  void Flush(uint64_t nowUs, bool hostOpen, int hostBaud);

  CUnitEngine& engine_;
  int master_ = -1;
  std::string terminal_;
  std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
};

// Links <config>/ports/comN to target; N = com, or the first free number
// from 200 when com is 0. Returns N, or 0 with the reason in error. A link
// left by a unit that is gone (its terminal no longer exists) is taken over;
// a COM number whose link names a live terminal or a device is refused, with
// the process that serves it where it can be found.
int LinkComPort(int com, const std::string& target, std::string& linkPath, std::string& error);

// The process holding the master side of the pseudo-terminal `terminal`
// (/dev/pts/N), as the kernel's tty-index of its /dev/ptmx descriptors tells
// below `procRoot`; 0 when none is found (or another user's process holds it).
int PseudoTerminalServer(const std::string& terminal, std::string& processName,
                         const std::string& procRoot = "/proc");
