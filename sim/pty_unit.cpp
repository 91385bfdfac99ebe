#include "pty_unit.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/com_ports.h"
#include "host/config_dir.h"
#include "pty_baud.h"

namespace {
constexpr uint64_t kReopenIsPowerOnUs = 300000;
constexpr int kStartBaud = 57600;  // a bootloader starts at this rate
}

CPtyUnit::~CPtyUnit() {
  if (master_ >= 0) close(master_);
}

uint64_t CPtyUnit::NowUs() const {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - epoch_).count());
}

int CPtyUnit::Open(std::string& error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return 1;
  }
  const char* name = ptsname(master_);
  if (!name) {
    error = "pseudo-terminal without a name";
    return 1;
  }
  terminal_ = name;
  // Raw line at 57600 until the host sets its own.
  struct termios t {};
  if (tcgetattr(master_, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, B57600);
    cfsetospeed(&t, B57600);
    tcsetattr(master_, TCSANOW, &t);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return 0;
}

void CPtyUnit::Flush(uint64_t nowUs, bool hostOpen, int hostBaud) {
  engine_.Advance(nowUs);
  TLineByte lb;
  while (engine_.PopOutput(nowUs, lb)) {
    // Nobody listens on a closed port; at another rate the host sees garbage
    // that its driver drops as framing errors.
    if (!hostOpen || lb.baud != hostBaud) continue;
    const ssize_t written = write(master_, &lb.value, 1);
    (void)written;
  }
}

void CPtyUnit::Serve(const std::atomic<bool>& stop, std::atomic<bool>& powerCycle, double powerCycleAfterS) {
  bool hostOpen = false;
  bool everOpen = false;
  // Switched on once the host has set the unit's rate after opening: until
  // then the host could not have read the announce anyway, and a host slowed
  // down between its open and its line settings would lose it.
  bool powerOnPending = false;
  uint64_t closedSinceUs = 0;
  bool cycleDone = powerCycleAfterS <= 0;
  if (engine_.Config().alreadyRunning) engine_.PowerOn(NowUs());
  while (!stop) {
    uint64_t now = NowUs();
    if (!cycleDone && now >= static_cast<uint64_t>(powerCycleAfterS * 1e6)) {
      cycleDone = true;
      powerCycle = true;
    }
    if (powerCycle.exchange(false)) engine_.PowerCycle(now);

    const int hostBaud = PtyHostBaud(master_);
    Flush(now, hostOpen, hostBaud);
    const uint64_t next = engine_.NextDueUs();
    int waitMs = hostOpen ? 5 : 10;
    if (next > now) waitMs = static_cast<int>(std::min<uint64_t>(waitMs, (next - now + 999) / 1000));
    else waitMs = 0;

    struct pollfd p = {master_, POLLIN, 0};
    const int ready = poll(&p, 1, waitMs);
    now = NowUs();
    const bool openNow = !(ready > 0 && (p.revents & POLLHUP));
    if (!openNow && hostOpen) closedSinceUs = now;
    if (openNow && !hostOpen) {
      const bool longClosed = !everOpen || now - closedSinceUs >= kReopenIsPowerOnUs;
      if (longClosed && !engine_.Config().alreadyRunning) powerOnPending = true;
      everOpen = true;
    }
    hostOpen = openNow;
    if (!hostOpen) powerOnPending = false;
    if (powerOnPending && PtyHostBaud(master_) == kStartBaud) {
      powerOnPending = false;
      engine_.PowerOn(now);
    }
    if (!hostOpen) {
      if (ready > 0) usleep(10000);  // a closed terminal side reports hang-up at once
      continue;
    }
    if (ready > 0 && (p.revents & POLLIN)) {
      uint8_t buf[512];
      const ssize_t n = read(master_, buf, sizeof(buf));
      const int baud = PtyHostBaud(master_);
      for (ssize_t i = 0; i < n; ++i)
        if (baud == engine_.Baud()) engine_.Receive(buf[i], now);
      // Answer at once: a host looking for a running unit waits 1 ms.
      Flush(NowUs(), hostOpen, PtyHostBaud(master_));
    }
  }
}

int PseudoTerminalServer(const std::string& terminal, std::string& processName, const std::string& procRoot) {
  namespace fs = std::filesystem;
  const std::string prefix = "/dev/pts/";
  if (terminal.rfind(prefix, 0) != 0) return 0;
  const std::string indexText = terminal.substr(prefix.size());
  if (indexText.empty() || indexText.find_first_not_of("0123456789") != std::string::npos) return 0;
  const long index = std::atol(indexText.c_str());
  std::error_code ec;
  for (const fs::directory_entry& process : fs::directory_iterator(procRoot, ec)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fdError;
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
      std::error_code linkError;
      if (fs::read_symlink(fd.path(), linkError) != "/dev/ptmx") continue;
      std::ifstream info(process.path() / "fdinfo" / fd.path().filename());
      std::string line;
      while (std::getline(info, line))
        if (line.rfind("tty-index:", 0) == 0 && std::atol(line.c_str() + 10) == index) {
          std::ifstream comm(process.path() / "comm");
          std::getline(comm, processName);
          return std::atoi(pid.c_str());
        }
    }
  }
  return 0;
}

namespace {

// Why COM number `n`, linked at `link`, is not free for another unit; empty
// when it is (no link, or one whose terminal is gone).
std::string ComNumberHeld(int n, const std::filesystem::path& link) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(link, ec)) || !fs::exists(link, ec)) return "";
  const std::string target = fs::read_symlink(link, ec).string();
  const std::string com = "COM" + std::to_string(n);
  std::string name;
  if (const int pid = PseudoTerminalServer(target, name))
    return com + " is served by " + name + " (pid " + std::to_string(pid) + ") on " + target +
           ": choose another --com, or end that one first (kill " + std::to_string(pid) + ")";
  if (target.rfind("/dev/pts/", 0) == 0)
    return com + " is served by another program on " + target + " (" + link.string() +
           "): choose another --com, or end that program first";
  return com + " names " + target + " (" + link.string() + "): choose another --com, or remove that link first";
}

}  // namespace

int LinkComPort(int com, const std::string& target, std::string& linkPath, std::string& error) {
  namespace fs = std::filesystem;
  const fs::path dir = ConfigDirectory() / "ports";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir.string() + ": " + ec.message();
    return 0;
  }
  int n = com;
  if (n == 0) {
    // Free numbers from COM200 on, within the numbers the tool reads.
    for (n = 200; n <= kComPortMax; ++n) {
      const fs::path p = dir / ("com" + std::to_string(n));
      if (!fs::exists(fs::symlink_status(p))) break;
      // A link left by a zeksim that is gone points nowhere: take it over.
      if (fs::is_symlink(p) && !fs::exists(p)) break;
    }
    if (n > kComPortMax) {
      error = "no free COM number from 200 to " + std::to_string(kComPortMax) + " in " + dir.string();
      return 0;
    }
  }
  const fs::path link = dir / ("com" + std::to_string(n));
  // Taking over a live link would leave the unit behind it unreachable, and
  // removing it at the end would take the number from under it.
  if (const std::string held = ComNumberHeld(n, link); !held.empty()) {
    error = held;
    return 0;
  }
  fs::remove(link, ec);
  fs::create_symlink(target, link, ec);
  if (ec) {
    error = "cannot link " + link.string() + ": " + ec.message();
    return 0;
  }
  linkPath = link.string();
  return n;
}
