// The channel's use of its serial port: open by COM number or by path, close,
// the read wait cache, and single-byte reads and writes with their log.

#include <cstdio>

#include "link/comm_log.h"
#include "link/port_opener.h"
#include "link/zek_chan.h"

namespace {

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
    portHandle = OpenComPort(portNumber, baud, name, nameSize);
  }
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
  workTimeouts[0] = ms == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
  workTimeouts[1] = 0;
  workTimeouts[2] = static_cast<uint32_t>(ms < 0 ? 0 : ms);
  workTimeouts[3] = 0;
  workTimeouts[4] = 0;
  portHandle->SetReadWait(ms);
  readTimeout = ms;
}

int CZEKchan::ReadByte(uint8_t& b) {
  if (!portHandle) return 0;
  if (portHandle->ReadByte(b) != 1) return 0;
  CommLogByte(0, b);
  return 1;
}

void CZEKchan::WriteByte(uint8_t b) {
  CommLogByte(1, b);
  if (portHandle) portHandle->WriteByte(b);
}
