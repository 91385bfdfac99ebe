// connect: finds the unit's bootloader on a port the way the window's Connect
// does, says how it was found, and lets go of it again.

#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/cli_args.h"
#include "link/com_ports.h"
#include "link/zek_chan.h"

namespace {

const char* HowText(int how) {
  switch (how) {
    case CONNECTED_ANNOUNCE: return "after its announce";
    case CONNECTED_LOW: return "running, at 57600 baud";
    case CONNECTED_HIGH: return "running, at 115200 baud";
    default: return "";
  }
}

}  // namespace

int RunConnect(int argc, char** argv) {
  const TCliArgs args = ParseCliArgs(argc, argv, {"port", "wait"}, {});
  const auto port = args.Value("port");
  if (!args.error.empty() || !port || !args.positional.empty()) {
    std::fprintf(stderr, "usage: rizavazi-cli connect --port PORT [--wait S]\n");
    return 2;
  }
  long long waitS = 10;
  if (const auto text = args.Value("wait")) {
    const auto n = ParseNumber(*text);
    if (!n || *n < 1 || *n > 3600) {
      std::fprintf(stderr, "connect: --wait takes 1 to 3600 seconds\n");
      return 2;
    }
    waitS = *n;
  }
  char path[256] = {};
  const int n = ParsePortName(port->c_str(), path, sizeof path);
  if (n < 0) {
    std::fprintf(stderr, "connect: '%s' is no port (COMn, n or a device path)\n", port->c_str());
    return 2;
  }
  CZEKchan chan;
  const int opened = n > 0 ? chan.OpenPort(n, 57600) : chan.OpenPortPath(path, 57600);
  if (opened != 0) {
    std::fprintf(stderr, "connect: %s\n", chan.resultMessage);
    return 1;
  }
  if (chan.StartThread() != 0) {
    std::fprintf(stderr, "connect: intrenal error #1\n");
    chan.ClosePort();
    return 1;
  }
  std::printf("waiting for the unit on %s (power it on now) ...\n", port->c_str());
  std::fflush(stdout);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitS);
  while (!chan.connected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool ok = chan.connected != 0;
  const int how = chan.connectedHow;
  chan.ClosePort();
  if (!ok) {
    std::printf("no bootloader answered within %lld s\n", waitS);
    return 1;
  }
  std::printf("connected: bootloader found %s\n", HowText(how));
  return 0;
}
