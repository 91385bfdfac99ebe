// The port under the link (link_port.h).

#include "link/link_port.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "link/line_rate.h"
#include "link/port_opener.h"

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

// Opens what number_ or path_ names; `name` receives the device name.
int CLinkPort::OpenCurrent(int baud, char* name, size_t nameSize) {
  if (path_[0]) {
    std::snprintf(name, nameSize, "%s", path_);
    port_ = OpenDevicePort(path_, baud);
    log_.SetPortName(path_);
  } else {
    const CPortOpener realDevicesOnly;
    port_ = (opener_ ? *opener_ : realDevicesOnly).OpenComPort(number_, baud, name, nameSize);
    log_.SetPortName("COM" + std::to_string(number_));
  }
  // The rate the line runs at: a driver that refused the one asked for kept
  // its own, and every text about the line says that one.
  exchange_.SetLineBaud(!port_ ? 0 : RateMatches(port_->Baud(), baud) ? baud : port_->Baud());
  return port_ ? 0 : 1;
}

int CLinkPort::Open(int n, int baud) {
  if (port_) Close();
  number_ = n;
  path_[0] = 0;
  char name[256];
  if (OpenCurrent(baud, name, sizeof name) == 0) return 0;
  OpenFailed(exchange_, name);
  return 1;
}

int CLinkPort::OpenPath(const char* path, int baud) {
  if (port_) Close();
  number_ = 0;
  std::snprintf(path_, sizeof path_, "%s", path);
  char name[256];
  if (OpenCurrent(baud, name, sizeof name) == 0) return 0;
  OpenFailed(exchange_, name);
  return 1;
}

void CLinkPort::Close() {
  if (!port_) return;
  port_->FlushInput();
  port_.reset();
  portWait_ = -1;
  exchange_.SetLineBaud(0);
}

// The new port starts with its own default timeouts, so the cached read wait
// is applied again.
int CLinkPort::Reopen(int baud) {
  Close();
  portWait_ = -1;
  char name[256];
  const int r = OpenCurrent(baud, name, sizeof name);
  if (r == 0 && readTimeout_ >= 0) {
    const int wait = readTimeout_;
    readTimeout_ = -1;
    SetReadTimeout(wait);
  }
  return r;
}

void CLinkPort::Adopt(std::unique_ptr<CSerialPort> port) {
  port_ = std::move(port);
  portWait_ = -1;
  readTimeout_ = -1;
  exchange_.SetLineBaud(Baud());
}

void CLinkPort::SaveSettings() {
  if (port_) saved_ = port_->SaveSettings();
}

void CLinkPort::RestoreSettings() {
  if (port_) {
    port_->RestoreSettings(saved_);
    exchange_.SetLineBaud(port_->Baud());
  }
  // The port's timeouts are the restored ones now, not the cached wait.
  readTimeout_ = -1;
  portWait_ = -1;
}

void CLinkPort::SetReadTimeout(int ms) {
  if (!port_ || ms == readTimeout_) return;
  readTimeout_ = ms;
  const int wait = std::min(ms < 0 ? 0 : ms, kReadSliceMs);
  if (wait != portWait_) {
    port_->SetReadWait(wait);
    portWait_ = wait;
  }
}

int CLinkPort::ReadByte(uint8_t& b) {
  if (!port_) return 0;
  int got = 0;
  if (readTimeout_ <= kReadSliceMs) {
    got = port_->ReadByte(b);
  } else {
    // The first slice is always read: a unit that answers at once still
    // gets its answer through while the worker winds down (a TWI transfer
    // ends with its stop condition).
    for (int left = readTimeout_; left > 0 && !got; left -= kReadSliceMs) {
      if (left < readTimeout_ && (exchange_.StopRequested() || port_->Lost())) break;
      const int slice = std::min(left, kReadSliceMs);
      if (slice != portWait_) {
        port_->SetReadWait(slice);
        portWait_ = slice;
      }
      got = port_->ReadByte(b);
    }
  }
  if (port_->Lost()) NoteLost();
  if (got != 1) return 0;
  log_.Byte(0, b);
  exchange_.CountBytesIn(1);
  return 1;
}

void CLinkPort::WriteByte(uint8_t b) {
  log_.Byte(1, b);
  if (!port_) return;
  exchange_.CountBytesOut(1);
  port_->WriteByte(b);
  if (port_->Lost()) NoteLost();
}

void CLinkPort::WriteBytes(const uint8_t* data, int n) {
  for (int i = 0; i < n; ++i) log_.Byte(1, data[i]);
  if (!port_) return;
  exchange_.CountBytesOut(n);
  port_->WriteBytes(data, n);
  if (port_->Lost()) NoteLost();
}

void CLinkPort::NoteLost() {
  if (!exchange_.SetPortLost()) return;
  log_.Text("<COM port lost>");
  log_.NewLine();
}
