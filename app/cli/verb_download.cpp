// rizavazi-cli download: reads the unit's application area into an Intel HEX file.

#include <string>

#include "cli/cli_session.h"

namespace {

const char kUsage[] = "rizavazi-cli download --port P FILE [--timeout S] [--log] [--json]";

}  // namespace

int RunDownload(int argc, char** argv) {
  TCliArgs args;
  TSessionOptions options;
  if (int r = ParseSessionArgs(argc, argv, "download", kUsage, {}, {}, args, options)) return r;
  if (args.positional.size() != 1) return SessionUsage("download", kUsage, "give exactly one FILE");
  const std::string file = args.positional[0];
  CCliSession session(options, "download");
  if (const int r = session.Connect(); r != EXIT_DONE) return r;
  const int result = session.RunJob([&](CZEKchan& c) { return c.PostDownload(file); });
  return session.Report(result, "HEX succesfully stored");
}
