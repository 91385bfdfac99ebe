// rizavazi-cli st: stores one byte into the unit's data space (the window's ST).

#include <cstdio>
#include <string>

#include "archive/core_context.h"
#include "cli/cli_session.h"
#include "cli/unit_address.h"

namespace {

// ADDR and VALUE are the only positional arguments; the other options are parsed by
// ParseSessionArgs.
const char kUsage[] = "rizavazi-cli st --port P ADDR VALUE [--timeout S] [--log] [--json]";

}  // namespace

TExitCode RunSt(CCoreContext& core, int argc, char** argv) {
  TCliArgs args;
  TSessionOptions options;
  UseContext(options, core);
  if (const TExitCode r = ParseSessionArgs(argc, argv, "st", kUsage, {}, {}, args, options); r != TExitCode::Done)
    return r;
  if (args.positional.size() != 2) return SessionUsage("st", kUsage, "give ADDR and VALUE", options.json);
  const auto address = ParseNumber(args.positional[0]);
  const auto value = ParseNumber(args.positional[1]);
  // ADDR must fit in 32 unsigned bits, 0..0xFFFFFFFF, and VALUE in one byte; both are checked
  // before any connection is made.
  if (!address || *address < 0 || *address > 0xFFFFFFFFLL)
    return SessionUsage("st", kUsage, "ADDR is a number", options.json);
  if (!value || *value < 0 || *value > 255) return SessionUsage("st", kUsage, "VALUE is a byte 0..255", options.json);
  CCliSession session(options, "st");
  if (const TExitCode r = session.Connect(); r != TExitCode::Done) return r;
  // RefuseByteAccess can end the verb before a job is posted; its exit code becomes the verb's.
  if (const auto refused = RefuseByteAccess(session, *address)) return *refused;
  const TJobResult result = session.RunJob(
      [&](CZEKchan& c) { return c.PostStore(static_cast<int>(*address), static_cast<int>(*value)); });
  // Only these two results get a specific "ST [...] failed" outcome with the channel's detail;
  // Report words every other result.
  if (result == TJobResult::kAddressNotSet || result == TJobResult::kCommandFailed) {
    const char* why = result == TJobResult::kAddressNotSet ? "the address could not be set"
                                                            : "the unit did not take the store";
    char failed[96];
    std::snprintf(failed, sizeof failed, "ST [0x%llx] failed: %s", *address, why);
    session.SetOutcome(failed, session.Chan().ResultDetail());
  }
  char text[48];
  // %02llx pads to at least two hex digits: address 5 and value 10 give "[0x05]=0x0a stored".
  std::snprintf(text, sizeof text, "[0x%02llx]=0x%02llx stored", *address, *value);
  return session.Report(result, text);
}
