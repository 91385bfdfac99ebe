// rizavazi-cli portshare: the port-sharing messages from a shell, to hand a
// port to a window or ask it for a calibration, and to watch what windows say.

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/core_context.h"
#include "cli/cli_args.h"
#include "cli/cli_exit.h"
#include "host/port_share.h"

namespace {

const char kUsage[] =
    "usage: rizavazi-cli portshare send --to CLASS PORT CODE\n"
    "       rizavazi-cli portshare listen [--as CLASS] [--count N] [--timeout S]\n";

// One table serves both directions: CodeName for printing received codes, and ParseCode for the
// send argument.
struct TCodeName {
  uint32_t code;
  const char* name;
};
const TCodeName kCodes[] = {
    {PORT_WANTED, "PORT_WANTED"},
    {PORT_FREED, "PORT_FREED"},
    {UNIT_CALIBRATE, "UNIT_CALIBRATE"},
};

const char* CodeName(uint32_t code) {
  for (const TCodeName& c : kCodes)
    if (c.code == code) return c.name;
  // A code outside the table prints as "?", but its hex value still appears beside it.
  return "?";
}

// A known name is matched first. Otherwise any number from 0 to 0xFFFFFFFF is taken, so "5" gives
// code 5.
std::optional<uint32_t> ParseCode(const std::string& text) {
  for (const TCodeName& c : kCodes)
    if (text == c.name) return c.code;
  const auto n = ParseNumber(text);
  if (!n || *n < 0 || *n > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

TExitCode Usage(const char* problem) {
  std::fprintf(stderr, "rizavazi-cli portshare: %s\n%s", problem, kUsage);
  return TExitCode::Usage;
}

TExitCode Send(const TCliArgs& args) {
  const auto to = args.Value("to");
  // positional[0] is the word "send", so PORT and CODE are positional[1] and positional[2].
  if (!to || args.positional.size() != 3) return Usage("send takes --to CLASS, a PORT and a CODE");
  const auto port = ParseNumber(args.positional[1]);
  const auto code = ParseCode(args.positional[2]);
  if (!port || *port < 0 || *port > 0xFFFFFFFFLL) return Usage("PORT is a number");
  if (!code) return Usage("CODE is PORT_WANTED, PORT_FREED, UNIT_CALIBRATE or a number");
  const TPortShareMessage message{static_cast<uint32_t>(*port), *code};
  int sent = 0;
  // The message goes to every socket of that class. The verb succeeds if at least one socket took
  // it, with SendPortShare returning 0.
  for (const auto& socket : PortShareSockets(*to)) {
    if (SendPortShare(socket, message) == 0) {
      std::printf("sent to %s\n", socket.filename().c_str());
      ++sent;
    }
  }
  if (sent == 0) {
    std::fprintf(stderr, "rizavazi-cli portshare: no %s window listens in %s\n", to->c_str(),
                 PortShareDirectory().c_str());
    return TExitCode::Failed;
  }
  return TExitCode::Done;
}

TExitCode Listen(const TCliArgs& args) {
  // Only the word "listen" itself may stand as a positional argument.
  if (!args.positional.empty() && args.positional.size() != 1) return Usage("listen takes no other arguments");
  // Without --as, the socket takes the first of kPortUserClasses.
  const std::string as = args.Value("as").value_or(kPortUserClasses[0]);
  // A --count of 0 means no limit, and a --timeout of 0 means waiting without end.
  const auto count = ParseNumber(args.Value("count").value_or("0"));
  const auto timeout = ParseNumber(args.Value("timeout").value_or("0"));
  if (!count || *count < 0 || !timeout || *timeout < 0) return Usage("--count and --timeout are numbers");
  CPortShareSocket socket;
  if (!socket.Open(as)) {
    std::fprintf(stderr, "rizavazi-cli portshare: cannot listen as %s in %s\n", as.c_str(),
                 PortShareDirectory().c_str());
    return TExitCode::Failed;
  }
  std::fprintf(stderr, "listening as %s\n", socket.Path().c_str());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(*timeout);
  long long received = 0;
  while (*count == 0 || received < *count) {
    int waitMs = -1;
    // With a timeout, each poll waits only for the time left. For example, --timeout 5 after 3.2 s
    // gives an 1800 ms wait; once nothing is left, the loop ends.
    if (*timeout > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      waitMs = static_cast<int>(left.count());
    }
    pollfd p{socket.Fd(), POLLIN, 0};
    // A timeout or an interrupted poll returns to the loop head, which checks the count and the
    // time left again.
    if (poll(&p, 1, waitMs) <= 0) continue;
    // Every waiting message is drained at once, so received can pass --count when several arrive
    // together.
    while (const auto message = socket.Receive()) {
      std::printf("port %u code 0x%08X %s\n", message->port, message->code, CodeName(message->code));
      // Flushing each line lets a reader on a pipe see every message as it arrives.
      std::fflush(stdout);
      ++received;
    }
  }
  // Running out of time before --count messages arrived is a failure. Without a count, the end of
  // listening is done.
  return (*count == 0 || received >= *count) ? TExitCode::Done : TExitCode::Failed;
}

}  // namespace

TExitCode RunPortshare(CCoreContext& /*core*/, int argc, char** argv) {
  const TCliArgs args = ParseCliArgs(argc, argv, {"to", "as", "count", "timeout"}, {});
  if (!args.error.empty()) return Usage(args.error.c_str());
  if (args.positional.empty()) return Usage("send or listen?");
  if (args.positional[0] == "send") return Send(args);
  if (args.positional[0] == "listen") return Listen(args);
  return Usage("send or listen?");
}
