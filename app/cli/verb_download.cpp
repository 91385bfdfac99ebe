// rizavazi-cli download: reads the unit's application area into an Intel HEX file.

#include <algorithm>
#include <string>

#include "archive/core_context.h"
#include "cli/cli_reasons.h"
#include "cli/cli_session.h"
#include "cli/port_fanout.h"
#include "presenter/session_presenter.h"

namespace {

const char kUsage[] =
    "rizavazi-cli download --port P [--port P2 ...] FILE [--no-verify | --verify] [--timeout S] [--log] [--json]";

}  // namespace

TExitCode RunDownload(CCoreContext& core, int argc, char** argv) {
  TCliArgs args;
  TSessionOptions options;
  UseContext(options, core);
  if (const TExitCode r = ParseSessionArgs(argc, argv, "download", kUsage, {}, {"no-verify", "verify"}, args, options);
      r != TExitCode::Done)
    return r;
  // Both flags together are refused, so neither one silently wins.
  if (args.Has("verify") && args.Has("no-verify"))
    return SessionUsage("download", kUsage, "--verify and --no-verify exclude each other", options.json);
  // Each page is read twice and taken when two reads agree, unless skipped.
  const bool noVerify = args.Has("no-verify");
  if (args.positional.size() != 1) return SessionUsage("download", kUsage, "give exactly one FILE");
  const std::string file = args.positional[0];
  const bool several = options.ports.size() > 1;
  // Several units write files of their own, never one into another's.
  std::vector<std::string> files = {file};
  if (several) {
    std::string problem;
    // With several ports each gets its own file name derived from FILE; an empty list means no
    // names could be made, and problem says why.
    files = PortFileNames(file, options.ports, problem);
    if (files.empty()) return SessionUsage("download", kUsage, problem, options.json);
  }
  // Finds a port's file by its position in options.ports; with one port, files holds only FILE at
  // index 0.
  const auto target = [&](const std::string& port) {
    const auto at = std::find(options.ports.begin(), options.ports.end(), port);
    return files[static_cast<size_t>(at - options.ports.begin())];
  };
  // Every output file is checked before any unit is connected. The first one that can't be written
  // ends the run, reported through a local session with the same texts a failed store gives.
  for (const std::string& port : options.ports) {
    if (const std::string reason = OutputFileReason(target(port)); !reason.empty()) {
      CCliSession local(options, "download");
      return local.FailLocally("Storing HEX file - storing failed...", "StoreHex: Can't create file !\n" + reason);
    }
  }
  return RunUnitVerb(options, "download", [&](CCliSession& session) {
    if (const TExitCode r = session.Connect(); r != TExitCode::Done) return r;
    TJobStart record{"download"};
    record.file = target(session.Port());
    // The record notes 1 or 0 to match the skip flag handed to the channel next.
    record.verified = noVerify ? 0 : 1;
    session.RecordJob(record);
    // Set before RunJob so the posted download reads each page once or twice as chosen.
    session.Chan().SetSkipVerify(noVerify);
    const TJobResult result = session.RunJob([&](CZEKchan& c) { return c.PostDownload(target(session.Port())); });
    const TExitCode exitCode = session.Report(result, CSessionPresenter::SuccessText(TOperatorJob::kDownload));
    // The note appears only after a finished download in text output; JSON output gets no extra
    // line.
    if (result == TJobResult::kDone && noVerify && !session.Json())
      session.Console().Say(false, "not verified: each page was read once (--no-verify)");
    return exitCode;
  });
}
