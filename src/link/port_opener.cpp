/*
 * Keeps a map from COM numbers to port factories under a mutex, and opens ports through it. A
 * registered factory takes the place of the device for its number; any other number is resolved to
 * a device path and opened as a termios port.
 */
#include "link/port_opener.h"

#include <cstdio>

#include "host/com_ports.h"
#include "link/termios_port.h"
#include "link/virtual_line.h"

void CPortOpener::RegisterPortFactory(int n, TPortFactory factory) {
  std::lock_guard<std::mutex> lock(mutex_);
  factories_[n] = std::move(factory);
}

void CPortOpener::RegisterVirtualLine(int n, std::shared_ptr<CVirtualLine> line) {
  RegisterPortFactory(n, [line](int baud) -> std::unique_ptr<CSerialPort> {
    return std::make_unique<CVirtualPort>(line, baud);
  });
}

void CPortOpener::UnregisterPort(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  factories_.erase(n);
}

std::unique_ptr<CSerialPort> CPortOpener::OpenComPort(int n, int baud, char* name, size_t nameSize) const {
  TPortFactory factory;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = factories_.find(n);
    // The factory is copied out under the lock and called after the lock is released, so opening a
    // port never holds the mutex.
    if (it != factories_.end()) factory = it->second;
  }
  if (factory) {
    std::snprintf(name, nameSize, "virtual COM%i", n);
    return factory(baud);
  }
  // When the path lookup fails, `name` still receives "COMn" for the failure message.
  if (ComPortPath(n, name, nameSize) != 0) {
    std::snprintf(name, nameSize, "COM%i", n);
    return nullptr;
  }
  return OpenDevicePort(name, baud);
}

std::unique_ptr<CSerialPort> OpenDevicePort(const char* path, int baud) { return CTermiosPort::Open(path, baud); }
