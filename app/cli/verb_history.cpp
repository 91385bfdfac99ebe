// rizavazi-cli history: the production record of this PC, newest first, as
// a table, JSON lines or CSV; with --stats the counts of what happened.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "archive/core_context.h"
#include "archive/job_recorder.h"
#include "archive/record_text.h"
#include "cli/cli_args.h"
#include "cli/cli_exit.h"
#include "cli/cli_session.h"

namespace {

const char kUsage[] =
    "rizavazi-cli history [--serial S] [--port P] [--since DATE] [--until DATE] [--result R] [--limit N] "
    "[--json|--csv]\n       rizavazi-cli history --stats [--since DATE]";

TExitCode Usage(const std::string& problem) {
  std::fprintf(stderr, "rizavazi-cli history: %s\nusage: %s\n", problem.c_str(), kUsage);
  return TExitCode::Usage;
}

// "2026-12-13 13:05:07" of the table.
std::string ShortTime(int64_t ms) {
  std::string t = UtcText(ms);
  if (t.size() >= 19) t = t.substr(0, 10) + " " + t.substr(11, 8);
  return t;
}

void PrintTable(const std::vector<TJobRow>& rows) {
  std::printf("%-19s  %-9s  %-8s  %-19s  %-11s  %8s  %s\n", "started (UTC)", "job", "port", "serial", "result",
              "duration", "file / message");
  for (const TJobRow& r : rows) {
    const std::string file = r.fileName.empty() ? "" : std::filesystem::path(r.fileName).filename().string();
    std::string last = file;
    const std::string said = r.message.empty() ? r.detail : r.message;
    if (r.result != TRecordResult::kDone && !said.empty()) last += (last.empty() ? "" : ": ") + said;
    std::printf("%-19s  %-9s  %-8s  %-19s  %-11s  %8s  %s\n", ShortTime(r.startedMs).c_str(), r.job.c_str(),
                TerminalText(r.port).c_str(), r.serial.empty() ? "-" : r.serial.c_str(), RecordResultName(r.result),
                r.endedMs ? DurationText(r.durationMs).c_str() : "-", TerminalText(last).c_str());
  }
}

void PrintCounts(const char* title, const std::vector<std::pair<std::string, int64_t>>& counts) {
  std::printf("%s:\n", title);
  if (counts.empty()) std::printf("  (none)\n");
  for (const auto& [name, count] : counts)
    std::printf("  %-40s %lld\n", TerminalText(name).c_str(), static_cast<long long>(count));
}

}  // namespace

TExitCode RunHistory(CCoreContext& /*core*/, int argc, char** argv) {
  const TCliArgs args = ParseCliArgs(argc, argv, {"serial", "port", "since", "until", "result", "limit"},
                                     {"json", "csv", "stats"});
  if (!args.error.empty()) return Usage(args.error);
  if (!args.positional.empty()) return Usage("unexpected argument '" + args.positional[0] + "'");
  if (args.Has("json") && args.Has("csv")) return Usage("--json and --csv exclude each other");
  TRecordFilter filter;
  if (const auto v = args.Value("serial")) filter.serial = *v;
  if (const auto v = args.Value("port")) filter.port = *v;
  for (const char* name : {"since", "until"}) {
    if (const auto v = args.Value(name)) {
      const auto ms = ParseUtcText(*v);
      if (!ms) return Usage("--" + std::string(name) + " takes a UTC date: 2026-12-13 or 2026-12-13T13:05[:07]");
      (std::string(name) == "since" ? filter.sinceMs : filter.untilMs) = *ms;
    }
  }
  if (const auto v = args.Value("result")) {
    filter.result = RecordResultOfName(*v);
    if (!filter.result) return Usage("--result takes done, failed, broken off, refused, interrupted or running");
  }
  if (const auto v = args.Value("limit")) {
    const auto n = ParseNumber(*v);
    if (!n || *n < 1 || *n > 100000000) return Usage("--limit takes a number of rows, 1 or more");
    filter.limit = static_cast<int>(*n);
  }
  if (args.Has("stats") && (filter.serial || filter.port || filter.untilMs || filter.result || filter.limit ||
                            args.Has("json") || args.Has("csv")))
    return Usage("--stats takes only --since");

  const TRecordPlace place = ThisRecordPlace();
  if (place.off) {
    std::fprintf(stderr, "rizavazi-cli history: the production record is switched off (RIZAVAZI_RECORD=off or "
                         "Record=0 in the settings)\n");
    return TExitCode::Failed;
  }
  std::error_code missing;
  if (!std::filesystem::exists(place.path, missing)) {
    std::fprintf(stderr, "rizavazi-cli history: no record yet at %s\n", place.path.c_str());
    // An empty record is no failure: a line that has done no job yet.
    if (args.Has("csv")) std::fputs(RecordCsvHeader().c_str(), stdout);
    return TExitCode::Done;
  }
  std::string error;
  TRecordOpenOptions options;
  options.readOnly = true;
  const auto record = CJobRecord::Open(place.path, error, options);
  if (!record) {
    std::fprintf(stderr, "rizavazi-cli history: %s\n", error.c_str());
    return TExitCode::Failed;
  }

  if (args.Has("stats")) {
    TRecordStats stats;
    if (!record->Stats(filter.sinceMs, stats, error)) {
      std::fprintf(stderr, "rizavazi-cli history: %s\n", error.c_str());
      return TExitCode::Failed;
    }
    std::printf("jobs: %lld\n", static_cast<long long>(stats.jobs));
    PrintCounts("per result", stats.perResult);
    PrintCounts("per firmware (uploads)", stats.perFirmware);
    PrintCounts("per port", stats.perPort);
    std::printf("median duration: %s\n", stats.medianDurationMs < 0 ? "-" : DurationText(stats.medianDurationMs).c_str());
    return TExitCode::Done;
  }

  std::vector<TJobRow> rows;
  if (!record->Query(filter, rows, error)) {
    std::fprintf(stderr, "rizavazi-cli history: %s\n", error.c_str());
    return TExitCode::Failed;
  }
  if (args.Has("json")) {
    for (const TJobRow& r : rows) std::printf("%s\n", RecordJsonLine(r).c_str());
  } else if (args.Has("csv")) {
    std::fputs(RecordCsvHeader().c_str(), stdout);
    for (const TJobRow& r : rows) std::fputs(RecordCsvLine(r).c_str(), stdout);
  } else {
    PrintTable(rows);
  }
  return TExitCode::Done;
}
