// rizavazi-cli download: reads the unit's application area into an Intel HEX file.

#include <string>

#include "cli/cli_reasons.h"
#include "cli/cli_session.h"

namespace {

const char kUsage[] = "rizavazi-cli download --port P FILE [--timeout S] [--log] [--json]";

}  // namespace

TExitCode RunDownload(int argc, char** argv) {
  TCliArgs args;
  TSessionOptions options;
  if (const TExitCode r = ParseSessionArgs(argc, argv, "download", kUsage, {}, {}, args, options);
      r != TExitCode::Done)
    return r;
  if (args.positional.size() != 1) return SessionUsage("download", kUsage, "give exactly one FILE");
  const std::string file = args.positional[0];
  CCliSession session(options, "download");
  if (const std::string reason = OutputFileReason(file); !reason.empty())
    return session.FailLocally("Storing HEX file - storing failed...", "StoreHex: Can't create file !\n" + reason);
  if (const TExitCode r = session.Connect(); r != TExitCode::Done) return r;
  const int result = session.RunJob([&](CZEKchan& c) { return c.PostDownload(file); });
  return session.Report(result, "HEX succesfully stored");
}
