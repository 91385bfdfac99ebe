#include "link/port_opener.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "link/com_ports.h"
#include "link/termios_port.h"
#include "link/virtual_line.h"

namespace {

std::mutex registryMutex;

std::map<int, TPortFactory>& Registry() {
  static std::map<int, TPortFactory> registry;
  return registry;
}

}  // namespace

void RegisterPortFactory(int n, TPortFactory factory) {
  std::lock_guard<std::mutex> lock(registryMutex);
  Registry()[n] = std::move(factory);
}

void RegisterVirtualLine(int n, std::shared_ptr<CVirtualLine> line) {
  RegisterPortFactory(n, [line](int baud) -> std::unique_ptr<CSerialPort> {
    return std::make_unique<CVirtualPort>(line, baud);
  });
}

void UnregisterPort(int n) {
  std::lock_guard<std::mutex> lock(registryMutex);
  Registry().erase(n);
}

std::unique_ptr<CSerialPort> OpenComPort(int n, int baud, char* name, size_t nameSize) {
  TPortFactory factory;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = Registry().find(n);
    if (it != Registry().end()) factory = it->second;
  }
  if (factory) {
    std::snprintf(name, nameSize, "virtual COM%i", n);
    return factory(baud);
  }
  if (ComPortPath(n, name, nameSize) != 0) {
    std::snprintf(name, nameSize, "COM%i", n);
    return nullptr;
  }
  return OpenDevicePort(name, baud);
}

std::unique_ptr<CSerialPort> OpenDevicePort(const char* path, int baud) { return CTermiosPort::Open(path, baud); }
