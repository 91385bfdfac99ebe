// rizavazi-cli connect: opens a port, waits for a unit's bootloader the way
// the window does, reports how the link was made, and lets go again. The same
// session as every verb that talks to a unit, stopped before the head read.

#include <cstdio>

#include "archive/core_context.h"
#include "cli/cli_session.h"

namespace {

const char kUsage[] = "rizavazi-cli connect --port P [--timeout S] [--speed RATE] [--log]";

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

TExitCode RunConnect(CCoreContext& core, int argc, char** argv) {
  // --wait is the earlier name of --timeout.
  TCliArgs args = ParseCliArgs(argc, argv, {"port", "timeout", "wait", "speed"}, {"log"});
  if (!args.error.empty()) return SessionUsage("connect", kUsage, args.error);
  if (!args.positional.empty()) return SessionUsage("connect", kUsage, "no arguments besides the options");
  if (const auto wait = args.Value("wait"); wait && !args.Has("timeout")) args.options.emplace_back("timeout", *wait);
  TSessionOptions options;
  UseContext(options, core);
  std::string error;
  if (!ReadSessionOptions(args, options, error)) return SessionUsage("connect", kUsage, error);

  CCliSession session(options, "connect");
  if (const TExitCode r = session.OpenLink(); r != TExitCode::Done) return r;
  CZEKchan& chan = session.Chan();
  const TLinkState link = chan.Link();
  PrintConnected(link.how, link.baud);
  std::fflush(stdout);
  return session.Close() == 0 ? TExitCode::Done : TExitCode::Failed;
}
