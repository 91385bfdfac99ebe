// rizavazi-cli ee-read: the unit's EEPROM from..to into a binary file.

#include <string>

#include "cli/cli_ee_range.h"
#include "cli/cli_session.h"

namespace {

// Each value option needs its text after it: --from A, --to B. FILE is the one positional
// argument.
const char kUsage[] = "rizavazi-cli ee-read --port P --from A --to B FILE [--timeout S] [--log] [--json]";

}  // namespace

int RunEeRead(int argc, char** argv) {
  TCliArgs args;
  TSessionOptions options;
  if (int r = ParseSessionArgs(argc, argv, "ee-read", kUsage, {"from", "to"}, {}, args, options)) return r;
  if (args.positional.size() != 1) return SessionUsage("ee-read", kUsage, "give exactly one FILE");
  const auto from = ParseNumber(args.Value("from").value_or(""));
  const auto to = ParseNumber(args.Value("to").value_or(""));
  // Both ends are checked against the 16-bit EEPROM address space before any port is opened. For
  // example, --from 0x10000 is refused here with a usage message.
  if (!from || !to || *from < 0 || *from > 0xFFFF || *to < 0 || *to > 0xFFFF)
    return SessionUsage("ee-read", kUsage, "--from and --to take EEPROM addresses 0..0xFFFF");
  const std::string file = args.positional[0];
  CCliSession session(options, "ee-read");
  if (const int r = session.Connect(); r != EXIT_DONE) return r;
  std::string problem;
  // A negative length means the range was rejected. In that case problem holds the reason, which
  // goes to stderr, and no job runs.
  const int length = EeRangeLength(session.Chan(), *from, *to, false, problem);
  if (length < 0) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return EXIT_REFUSED;
  }
  // The job reads length bytes starting at from into FILE. Report turns the job's result into the
  // exit status.
  const int result = session.RunJob(
      [&](CZEKchan& c) { return c.PostEERead(static_cast<int>(*from), length, file); });
  return session.Report(result, "EE data (BIN) succesfully stored");
}
