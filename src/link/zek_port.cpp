// The channel's use of its serial port: open by COM number or by path, close,
// the read wait cache, and single-byte reads and writes with their log.

#include <algorithm>
#include <cstdio>
#include <string>

#include "link/port_opener.h"
#include "link/line_rate.h"
#include "link/link_session.h"

namespace {

// Long read waits (800 ms a byte) are read in slices of this length: a stop
// or a pulled cable ends the wait at the next slice, not after it.
constexpr int kReadSliceMs = 20;

void OpenFailed(CJobExchange& exchange, const char* name) {
  char text[256];
  std::snprintf(text, sizeof text, "COM Open - port %.200s cann't be opened", name);
  exchange.SetMessage(text);
}

}  // namespace

// Opens what portNumber or portPath names; `name` receives the device name.
int CLinkSession::OpenCurrent(int baud, char* name, size_t nameSize) {
  if (portPath[0]) {
    std::snprintf(name, nameSize, "%s", portPath);
    portHandle = OpenDevicePort(portPath, baud);
    log_.SetPortName(portPath);
  } else {
    const CPortOpener realDevicesOnly;
    portHandle = (portOpener_ ? *portOpener_ : realDevicesOnly).OpenComPort(portNumber, baud, name, nameSize);
    log_.SetPortName("COM" + std::to_string(portNumber));
  }
  // The rate the line runs at: a driver that refused the one asked for kept
  // its own, and every text about the line says that one.
  exchange_.SetLineBaud(!portHandle ? 0 : RateMatches(portHandle->Baud(), baud) ? baud : portHandle->Baud());
  return portHandle ? 0 : 1;
}

int CLinkSession::OpenPort(int n, int baud) {
  if (portHandle) CloseLink();
  portNumber = n;
  portPath[0] = 0;
  char name[256];
  if (OpenCurrent(baud, name, sizeof name) == 0) return 0;
  OpenFailed(exchange_, name);
  return 1;
}

int CLinkSession::OpenPortPath(const char* path, int baud) {
  if (portHandle) CloseLink();
  portNumber = 0;
  std::snprintf(portPath, sizeof portPath, "%s", path);
  char name[256];
  if (OpenCurrent(baud, name, sizeof name) == 0) return 0;
  OpenFailed(exchange_, name);
  return 1;
}

// Abandon what was received and release the port.
void CLinkSession::CloseLink() {
  if (!portHandle) return;
  portHandle->FlushInput();
  portHandle.reset();
  portWait_ = -1;
  exchange_.SetLineBaud(0);
}

// Reopen the port the channel last opened, at another rate. The new port
// starts with its own default timeouts, so the cached read wait is applied
// again.
int CLinkSession::ReopenPort(int baud) {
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

void CLinkSession::SetReadTimeout(int ms) {
  if (!portHandle || ms == readTimeout) return;
  readTimeout = ms;
  const int wait = std::min(ms < 0 ? 0 : ms, kReadSliceMs);
  if (wait != portWait_) {
    portHandle->SetReadWait(wait);
    portWait_ = wait;
  }
}

int CLinkSession::ReadByte(uint8_t& b) {
  if (!portHandle) return 0;
  int got = 0;
  if (readTimeout <= kReadSliceMs) {
    got = portHandle->ReadByte(b);
  } else {
    // The first slice is always read: a unit that answers at once still
    // gets its answer through while the worker winds down (a TWI transfer
    // ends with its stop condition).
    for (int left = readTimeout; left > 0 && !got; left -= kReadSliceMs) {
      if (left < readTimeout && (StopRequested() || portHandle->Lost())) break;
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
  log_.Byte(0, b);
  exchange_.CountBytesIn(1);
  return 1;
}

void CLinkSession::WriteByte(uint8_t b) {
  log_.Byte(1, b);
  if (!portHandle) return;
  exchange_.CountBytesOut(1);
  portHandle->WriteByte(b);
  if (portHandle->Lost()) NoteLostPort();
}

void CLinkSession::WriteBytes(const uint8_t* data, int n) {
  for (int i = 0; i < n; ++i) log_.Byte(1, data[i]);
  if (!portHandle) return;
  exchange_.CountBytesOut(n);
  portHandle->WriteBytes(data, n);
  if (portHandle->Lost()) NoteLostPort();
}

void CLinkSession::NoteLostPort() {
  if (!exchange_.SetPortLost()) return;
  log_.Text("<COM port lost>");
  log_.NewLine();
}
