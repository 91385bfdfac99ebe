// rizavazi-cli record sync | status: the rows of this PC's record that the
// line's server does not hold yet, sent now or counted.

#include <cstdio>
#include <string>

#include "archive/core_context.h"
#include "archive/job_recorder.h"
#include "archive/record_sender.h"
#include "archive/record_server_place.h"
#include "cli/cli_exit.h"

namespace {

const char kUsage[] = "rizavazi-cli record sync | rizavazi-cli record status";

TExitCode Fail(const std::string& problem) {
  std::fprintf(stderr, "rizavazi-cli record: %s\n", problem.c_str());
  return TExitCode::Failed;
}

TExitCode Sync(CJobRecord& record, const TRecordServerPlace& server) {
  if (!server.configured)
    return Fail(server.refusal.empty() ? "no record server: set RIZAVAZI_RECORD_SERVER or RecordServer= in the settings"
                                       : server.refusal);
  // The report tells how many rows went to the server and how many still wait.
  const TSendReport report = SendWaitingRows(record, server.conninfo, kSyncSendLimits, SteadyNowMs, SystemWallClock());
  std::printf("sent %lld rows, %lld waiting\n", static_cast<long long>(report.sent),
              static_cast<long long>(report.waiting));
  // A warning goes to stderr only when SendWarning finds one. The error text is added only for an
  // unreachable server.
  if (const std::string warning = SendWarning(report); !warning.empty())
    std::fprintf(stderr, "%s%s%s\n", warning.c_str(), report.error.empty() ? "" : ": ",
                 report.result == TSendResult::kUnreachable ? report.error.c_str() : "");
  // Any row still waiting after the send makes the exit status Failed.
  return report.waiting == 0 ? TExitCode::Done : TExitCode::Failed;
}

// The exit is Done whether or not a server is set.
TExitCode Status(CJobRecord& record, const std::filesystem::path& path, const TRecordServerPlace& server) {
  if (server.configured)
    std::printf("server: %s (from %s)\n", ShownServer(server.conninfo).c_str(), server.source.c_str());
  else
    std::printf("server: none%s%s\n", server.refusal.empty() ? "" : ": ", server.refusal.c_str());
  std::printf("record: %s (id %s)\n", path.c_str(), record.RecordId().c_str());
  const int64_t last = record.LastSentMs();
  // A last-sent time of 0 means no send has succeeded yet.
  std::printf("last successful send: %s\n", last ? UtcText(last).c_str() : "never");
  std::printf("waiting rows: %lld\n", static_cast<long long>(record.WaitingCount()));
  return TExitCode::Done;
}

}  // namespace

TExitCode RunRecord(CCoreContext& /*core*/, int argc, char** argv) {
  // Exactly one argument is accepted, and it must be sync or status.
  const std::string what = argc == 1 ? argv[0] : "";
  if (what != "sync" && what != "status") {
    std::fprintf(stderr, "rizavazi-cli record: %s\nusage: %s\n",
                 argc == 0 ? "sync or status?" : ("unexpected '" + std::string(argv[argc == 1 ? 0 : 1]) + "'").c_str(),
                 kUsage);
    return TExitCode::Usage;
  }
  const TRecordPlace place = ThisRecordPlace();
  // Both sync and status need the record, so an off record fails before the server setting is
  // read.
  if (place.off) return Fail("the production record is off: " + place.reason);
  std::string error;
  const auto record = OpenRecord(place, error);
  if (!record) return Fail(error);
  const TRecordServerPlace server = ThisRecordServerPlace();
  return what == "sync" ? Sync(*record, server) : Status(*record, place.path, server);
}
