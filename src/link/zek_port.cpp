// The channel's use of its serial port: open by COM number or by path, close,
// the read wait cache, and single-byte reads and writes with their log.

#include <algorithm>
#include <cstdio>

#include "link/comm_log.h"
#include "link/port_opener.h"
#include "link/zek_chan.h"

namespace {

// Long read waits (800 ms a byte) are read in slices of this length: a stop
// or a pulled cable ends the wait at the next slice, not after it.
constexpr int kReadSliceMs = 20;

void OpenFailed(CZEKchan& chan, const char* name) {
  std::snprintf(chan.resultMessage, sizeof chan.resultMessage, "COM Open - port %.200s cann't be opened", name);
}

}  // namespace

// Opens what portNumber or portPath names; `name` receives the device name.
int CZEKchan::OpenCurrent(int baud, char* name, size_t nameSize) {
  if (portPath[0]) {
    std::snprintf(name, nameSize, "%s", portPath);
    portHandle = OpenDevicePort(portPath, baud);
  } else {
    const CPortOpener realDevicesOnly;
    portHandle = (portOpener_ ? *portOpener_ : realDevicesOnly).OpenComPort(portNumber, baud, name, nameSize);
  }
  lineBaud_.store(portHandle ? baud : 0, std::memory_order_relaxed);
  return portHandle ? 0 : 1;
}

int CZEKchan::OpenPort(int n, int baud) {
  if (portHandle) CloseLink();
  portNumber = n;
  portPath[0] = 0;
  char name[256];
  if (OpenCurrent(baud, name, sizeof name) == 0) return 0;
  OpenFailed(*this, name);
  return 1;
}

int CZEKchan::OpenPortPath(const char* path, int baud) {
  if (portHandle) CloseLink();
  portNumber = 0;
  std::snprintf(portPath, sizeof portPath, "%s", path);
  char name[256];
  if (OpenCurrent(baud, name, sizeof name) == 0) return 0;
  OpenFailed(*this, name);
  return 1;
}

// Abandon what was received and release the port.
void CZEKchan::CloseLink() {
  if (!portHandle) return;
  portHandle->FlushInput();
  portHandle.reset();
  portWait_ = -1;
  lineBaud_.store(0, std::memory_order_relaxed);
}

int CZEKchan::ClosePort() {
  if (!portHandle) return 0;
  if (WorkerRunning()) {
    const int r = StopThread();
    if (r != 0) return r;
  }
  CloseLink();
  return 0;
}

// Reopen the port the channel last opened, at another rate. The new port
// starts with its own default timeouts, so the cached read wait is applied
// again.
int CZEKchan::ReopenPort(int baud) {
  CloseLink();
  portWait_ = -1;
  char name[256];
  const int r = OpenCurrent(baud, name, sizeof name);
  if (r == 0 && readTimeout >= 0) {
    const int wait = readTimeout;
    readTimeout = -1;
    SetReadTimeout(wait);
  }
  return r;
}

void CZEKchan::SetReadTimeout(int ms) {
  if (!portHandle || ms == readTimeout) return;
  readTimeout = ms;
  const int wait = std::min(ms < 0 ? 0 : ms, kReadSliceMs);
  if (wait != portWait_) {
    portHandle->SetReadWait(wait);
    portWait_ = wait;
  }
}

int CZEKchan::ReadByte(uint8_t& b) {
  if (!portHandle) return 0;
  int got = 0;
  if (readTimeout <= kReadSliceMs) {
    got = portHandle->ReadByte(b);
  } else {
    // The first slice is always read: a unit that answers at once still
    // gets its answer through while the worker winds down (a TWI transfer
    // ends with its stop condition).
    for (int left = readTimeout; left > 0 && !got; left -= kReadSliceMs) {
      if (left < readTimeout && (stopRequest.load(std::memory_order_relaxed) || portHandle->Lost())) break;
      const int slice = std::min(left, kReadSliceMs);
      if (slice != portWait_) {
        portHandle->SetReadWait(slice);
        portWait_ = slice;
      }
      got = portHandle->ReadByte(b);
    }
  }
  if (portHandle->Lost()) NoteLostPort();
  if (got != 1) return 0;
  CommLogByte(0, b);
  lineBytesIn_.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

void CZEKchan::WriteByte(uint8_t b) {
  CommLogByte(1, b);
  if (!portHandle) return;
  lineBytesOut_.fetch_add(1, std::memory_order_relaxed);
  portHandle->WriteByte(b);
  if (portHandle->Lost()) NoteLostPort();
}

void CZEKchan::WriteBytes(const uint8_t* data, int n) {
  for (int i = 0; i < n; ++i) CommLogByte(1, data[i]);
  if (!portHandle) return;
  lineBytesOut_.fetch_add(n, std::memory_order_relaxed);
  portHandle->WriteBytes(data, n);
  if (portHandle->Lost()) NoteLostPort();
}

void CZEKchan::NoteLostPort() {
  if (portLost_.exchange(1, std::memory_order_acq_rel) != 0) return;
  CommLogText("<COM port lost>");
  CommLogNewLine();
}
