#include "link/termios_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/termios2_line.h"

namespace {

timespec Deadline(int ms) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

// Milliseconds left until the deadline, rounded up so that a poll never ends
// early; 0 once it has passed.
int MillisecondsLeft(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
  if (ns <= 0) return 0;
  const long long ms = (ns + 999999) / 1000000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// A line that has failed or hung up reads as a silent one: the caller's wait
// is spent sleeping, never spinning.
void WaitOut(const timespec& deadline) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

// What a read or write of a device that was unplugged or hung up fails with.
bool GoneForGood(int error) { return error == EIO || error == ENXIO || error == ENODEV || error == EBADF || error == EPIPE; }

// On a USB adapter the driver's default latency (16 ms on FTDI chips) would be
// paid on every acknowledge; ask for the lowest. Refusals are harmless.
void AskLowLatency(int fd, const char* path) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
  }
  char real[PATH_MAX];
  if (!realpath(path, real)) return;
  const char* name = std::strrchr(real, '/');
  name = name ? name + 1 : real;
  const std::string timer = std::string("/sys/class/tty/") + name + "/device/latency_timer";
  if (access(timer.c_str(), W_OK) != 0) return;
  if (FILE* f = std::fopen(timer.c_str(), "w")) {
    std::fputs("1", f);
    std::fclose(f);
  }
}

}  // namespace

std::unique_ptr<CTermiosPort> CTermiosPort::Open(const char* path, int baud) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // TIOCEXCL alone does not stop root; the lock keeps out every user that
  // honours it, root included.
  if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    close(fd);
    return nullptr;
  }
  // Blocking writes (no write timeout); reads wait in poll().
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  std::unique_ptr<CTermiosPort> port(new CTermiosPort(fd));
  port->ApplyBaud(baud);
  AskLowLatency(fd, path);
  // No flush here: a unit powered on right after the open announces at once,
  // and its announce must not be thrown away before the worker reads it.
  // Garbage from before the rate was set is drained by the connection attempt.
  return port;
}

CTermiosPort::~CTermiosPort() {
  if (fd_ < 0) return;
  ioctl(fd_, TIOCNXCL);
  close(fd_);
}

// A driver that refuses the rate keeps the one it had; Baud() then tells the
// channel so, which reports the adapter and stays at a rate it takes.
void CTermiosPort::ApplyBaud(int baud) {
  int applied = 0;
  if (Termios2SetRawLine(fd_, baud, &applied) != 0) applied = Termios2ReadBaud(fd_);
  baud_ = applied > 0 ? applied : baud;
  settings_.baud = baud_;
}

void CTermiosPort::SetReadWait(int ms) {
  readWait_ = ms < 0 ? 0 : ms;
  settings_.timeouts[0] = ms == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(readWait_);
  settings_.timeouts[1] = 0;
  settings_.timeouts[2] = static_cast<uint32_t>(readWait_);
  settings_.timeouts[3] = 0;
  settings_.timeouts[4] = 0;
}

int CTermiosPort::ReadByte(uint8_t& b) {
  if (lost_) return 0;
  const timespec deadline = Deadline(readWait_);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, MillisecondsLeft(deadline));
    if (r == 0) return 0;
    if (r < 0) {
      if (errno == EINTR) continue;
      WaitOut(deadline);
      return 0;
    }
    // Bytes that arrived before a hang-up are still read; the hang-up itself
    // (a pulled adapter, a closed pseudo-terminal) is final and is reported
    // at once instead of being waited out like a silent unit.
    if (p.revents & POLLIN) {
      const ssize_t n = read(fd_, &b, 1);
      if (n == 1) return 1;
      if (n < 0 && errno == EINTR) continue;
      const bool hungUp = (p.revents & (POLLHUP | POLLERR)) != 0;
      if ((n == 0 && hungUp) || (n < 0 && GoneForGood(errno))) {
        lost_ = true;
        return 0;
      }
    } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      lost_ = true;
      return 0;
    }
    WaitOut(deadline);
    return 0;
  }
}

void CTermiosPort::WriteByte(uint8_t b) {
  if (lost_) return;
  for (;;) {
    if (write(fd_, &b, 1) >= 0) return;
    if (errno == EINTR) continue;
    if (GoneForGood(errno)) lost_ = true;
    return;
  }
}

void CTermiosPort::WriteBytes(const uint8_t* data, int n) {
  while (n > 0 && !lost_) {
    const ssize_t written = write(fd_, data, static_cast<size_t>(n));
    if (written > 0) {
      data += written;
      n -= static_cast<int>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && GoneForGood(errno)) lost_ = true;
    return;
  }
}

void CTermiosPort::FlushInput() { tcflush(fd_, TCIFLUSH); }

TPortSettings CTermiosPort::SaveSettings() {
  TPortSettings s = settings_;
  const int baud = Termios2ReadBaud(fd_);
  if (baud > 0) s.baud = baud;
  return s;
}

void CTermiosPort::RestoreSettings(const TPortSettings& settings) {
  settings_ = settings;
  readWait_ = static_cast<int>(settings.timeouts[2]);
  if (settings.baud > 0 && settings.baud != baud_) ApplyBaud(settings.baud);
  settings_.baud = baud_;
}

int CTermiosPort::Baud() const { return baud_; }
