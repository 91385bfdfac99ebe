// rizavazi-cli connect: opens a port, waits for a unit's bootloader the way
// the window does, reports how the link was made, and lets go again.

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "cli/cli_args.h"
#include "link/com_ports.h"
#include "link/comm_log.h"
#include "link/zek_chan.h"

namespace {

// How the link was made, and at which rate.
void PrintConnected(int how, int baud) {
  switch (how) {
    case CONNECTED_ANNOUNCE:
      std::printf("connected: bootloader found after its announce, at %i baud\n", baud);
      break;
    case CONNECTED_LOW:
      std::printf("connected: bootloader found running, at %i baud (low speed)\n", baud);
      break;
    default:
      std::printf("connected: bootloader found running, at %i baud (high speed)\n", baud);
      break;
  }
}

}  // namespace

int RunConnect(int argc, char** argv) {
  // --wait is the earlier name of --timeout.
  const TCliArgs args = ParseCliArgs(argc, argv, {"port", "timeout", "wait"}, {"log"});
  const auto portText = args.Value("port");
  if (!args.error.empty() || !portText || !args.positional.empty()) {
    if (!args.error.empty()) std::fprintf(stderr, "rizavazi-cli connect: %s\n", args.error.c_str());
    std::fprintf(stderr, "usage: rizavazi-cli connect --port P [--timeout S] [--log]\n");
    return 2;
  }
  long long timeout = 30;
  auto timeoutText = args.Value("timeout");
  if (!timeoutText) timeoutText = args.Value("wait");
  if (const auto t = timeoutText) {
    const auto n = ParseNumber(*t);
    if (!n || *n <= 0 || *n > 86400) {
      std::fprintf(stderr, "rizavazi-cli connect: bad timeout '%s'\n", t->c_str());
      return 2;
    }
    timeout = *n;
  }
  char path[256] = {};
  const int number = ParsePortName(portText->c_str(), path, sizeof path);
  if (number < 0) {
    std::fprintf(stderr, "rizavazi-cli connect: '%s' is neither a COM number nor a device path\n", portText->c_str());
    return 2;
  }
  if (args.Has("log")) CommLogSetSwitch(true);

  auto chan = std::make_unique<CZEKchan>();
  const int opened = number > 0 ? chan->OpenPort(number, 57600) : chan->OpenPortPath(path, 57600);
  if (opened != 0) {
    std::fprintf(stderr, "%s\n", chan->resultMessage);
    return 1;
  }
  if (chan->StartThread() != 0) {
    chan->ClosePort();
    std::fprintf(stderr, "intrenal error #1\n");
    return 1;
  }
  std::printf("Power off/on the ignition !\n");
  std::fflush(stdout);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  while (!chan->connected.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool connected = chan->connected.load() != 0;
  if (connected)
    PrintConnected(chan->connectedHow.load(), chan->connectedBaud.load());
  else
    std::fprintf(stderr, "no bootloader answered within %lld s\n", timeout);
  std::fflush(stdout);
  if (chan->ClosePort() != 0) {
    std::fprintf(stderr, "%s\n", chan->resultMessage);
    return 1;
  }
  return connected ? 0 : 2;
}
