// NOP round trip of the link: median and p99 wall time and host CPU time per
// exchange, over the in-process virtual line and over a pseudo-terminal, next
// to the time the same six bytes take on a 115200 baud line. The host's part
// (building, checksumming, writing, reading, checking) should stay below 5% of
// the line time, so that the wire, not the program, sets the pace.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "link/link_session.h"
#include "link/virtual_line.h"
#include "tests/support/session_access.h"

namespace {

constexpr int kExchanges = 20000;
constexpr double kLineMs = 6 * 10 * 1000.0 / 115200;  // 5 request bytes + 1 ACK, 10 bits each

double ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

uint8_t AckByte(int index) {
  const int b = (index & 0x0F) | 0x10;
  const int p5 = ((b >> 1) ^ (b >> 3)) & 1;
  const int p6 = (b ^ (b >> 2) ^ (b >> 4)) & 1;
  return static_cast<uint8_t>(0x80 | b | (p5 << 5) | (p6 << 6));
}

int NextIndex(int i) { return i + 1 == 16 ? 2 : i + 1; }

struct TResult {
  double medianUs, p99Us, cpuUs;
};

TResult Measure(CLinkSession& ch) {
  std::vector<double> rtt(kExchanges);
  ch.Port().SetReadTimeout(kReadWaitNormal);
  for (int i = 0; i < 200; ++i) ch.Frames().SendCmd(NOP);  // warm up
  const double cpuStart = ThreadCpuNs();
  int failures = 0;
  for (int i = 0; i < kExchanges; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    failures += ch.Frames().SendCmd(NOP) != TFrameResult::kDone;
    rtt[i] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  }
  const double cpuUs = (ThreadCpuNs() - cpuStart) / 1000.0 / kExchanges;
  if (failures) std::printf("  (%d exchanges failed)\n", failures);
  std::sort(rtt.begin(), rtt.end());
  return {rtt[kExchanges / 2], rtt[kExchanges * 99 / 100], cpuUs};
}

void Print(const char* name, const TResult& r) {
  std::printf("%-14s median %8.1f us  p99 %8.1f us  host CPU %6.2f us/exchange  = %5.2f%% of line time\n", name,
              r.medianUs, r.p99Us, r.cpuUs, 100.0 * r.cpuUs / (kLineMs * 1000.0));
}

TResult OverVirtualLine() {
  auto line = std::make_shared<CVirtualLine>();
  std::atomic<bool> stop{false};
  std::thread unit([&] {
    int index = 0, got = 0;
    uint8_t b;
    while (!stop.load()) {
      if (!line->Peer().Read(b, 50)) continue;
      if (++got == 5) {  // a whole NOP request
        got = 0;
        index = NextIndex(index);
        line->Peer().Write(AckByte(index));
      }
    }
  });
  CLinkSession ch;
  CSessionAccess::Port(ch) = std::make_unique<CVirtualPort>(line);
  CSessionAccess::ExpectedIndex(ch) = 0;
  const TResult r = Measure(ch);
  stop.store(true);
  unit.join();
  return r;
}

TResult OverPty() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  char name[128] = {};
  if (master < 0 || grantpt(master) || unlockpt(master) || ptsname_r(master, name, sizeof name)) return {};
  // The master side stays in raw mode so that nothing is echoed or translated.
  std::atomic<bool> stop{false};
  std::thread unit([&] {
    int index = 0, got = 0;
    uint8_t buffer[64];
    while (!stop.load()) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(master, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        if (++got == 5) {
          got = 0;
          index = NextIndex(index);
          const uint8_t ack = AckByte(index);
          if (write(master, &ack, 1) != 1) return;
        }
      }
    }
  });
  CLinkSession ch;
  TResult r{};
  if (ch.OpenPortPath(name, 115200) == 0) {
    CSessionAccess::ExpectedIndex(ch) = 0;
    r = Measure(ch);
  } else {
    std::printf("pty: %s\n", ch.Exchange().Message().c_str());
  }
  stop.store(true);
  unit.join();
  ch.CloseLink();
  close(master);
  return r;
}

}  // namespace

int main() {
  std::printf("NOP exchange (5 bytes out, 1 ACK back), %d exchanges each\n", kExchanges);
  std::printf("%-14s %8.1f us for the same 6 bytes at 115200 baud\n", "line time", kLineMs * 1000.0);
  Print("virtual line", OverVirtualLine());
  Print("pty", OverPty());
  return 0;
}
