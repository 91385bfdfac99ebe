#pragma once
// How a COM number or a device path becomes an open CSerialPort. A factory
// registered under a COM number (a virtual line for tests and the in-process
// simulated unit) takes the place of the device for that number; otherwise the
// number resolves to its device path (com_ports.h) and opens the termios port.
//
// Each front end (and each test) owns its opener and hands it to its channels,
// so that two of them in one process never see each other's virtual lines.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "link/serial_port.h"

class CVirtualLine;

using TPortFactory = std::function<std::unique_ptr<CSerialPort>(int baud)>;

class CPortOpener {
 public:
  void RegisterPortFactory(int n, TPortFactory factory);
  // The host end of `line` stands for COMn (each open makes a new port on it).
  void RegisterVirtualLine(int n, std::shared_ptr<CVirtualLine> line);
  void UnregisterPort(int n);

  // Opens COMn at `baud`; nullptr on failure. `name` receives the device path
  // (or "virtual COMn" for a registered factory) for the failure message.
  // Safe from any thread: a channel's worker reopens its port at another rate.
  std::unique_ptr<CSerialPort> OpenComPort(int n, int baud, char* name, size_t nameSize) const;

 private:
  mutable std::mutex mutex_;
  std::map<int, TPortFactory> factories_;
};

// Opens a device path as it is.
std::unique_ptr<CSerialPort> OpenDevicePort(const char* path, int baud);
