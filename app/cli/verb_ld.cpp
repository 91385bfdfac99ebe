// rizavazi-cli ld: reads one byte of the unit's data space (the window's LD).

#include <cstdio>
#include <string>

#include "archive/core_context.h"
#include "cli/cli_session.h"
#include "cli/unit_address.h"

namespace {

const char kUsage[] = "rizavazi-cli ld --port P ADDR [--timeout S] [--log] [--json]";

}  // namespace

TExitCode RunLd(CCoreContext& core, int argc, char** argv) {
  TCliArgs args;
  TSessionOptions options;
  UseContext(options, core);
  if (const TExitCode r = ParseSessionArgs(argc, argv, "ld", kUsage, {}, {}, args, options); r != TExitCode::Done)
    return r;
  if (args.positional.size() != 1) return SessionUsage("ld", kUsage, "give exactly one ADDR", options.json);
  const auto address = ParseNumber(args.positional[0]);
  // ADDR may be any 32-bit number; 0x100000000 is refused before any connection.
  if (!address || *address < 0 || *address > 0xFFFFFFFFLL)
    return SessionUsage("ld", kUsage, "ADDR is a number", options.json);
  CCliSession session(options, "ld");
  if (const TExitCode r = session.Connect(); r != TExitCode::Done) return r;
  // RefuseByteAccess can end the verb with its own exit code once the unit is connected, before
  // any load is posted.
  if (const auto refused = RefuseByteAccess(session, *address)) return *refused;
  int value = 0;
  const TJobResult result =
      session.RunJob([&](CZEKchan& c) { return c.PostLoad(static_cast<int>(*address), value); });
  // For these two failures the outcome names the address and the cause, for example "LD [0x60]
  // failed: the address could not be set", with the channel's detail.
  if (result == TJobResult::kAddressNotSet || result == TJobResult::kCommandFailed) {
    const char* why = result == TJobResult::kAddressNotSet ? "the address could not be set"
                                                            : "the unit did not answer the load";
    char failed[96];
    std::snprintf(failed, sizeof failed, "LD [0x%llx] failed: %s", *address, why);
    session.SetOutcome(failed, session.Chan().ResultDetail());
  }
  char text[48];
  // Only the low byte is printed, so a value of 0x1a5 shows as 0xa5. The text is built for every
  // result and handed to Report.
  std::snprintf(text, sizeof text, "[0x%02llx]=0x%02x", *address, value & 0xFF);
  return session.Report(result, text);
}
