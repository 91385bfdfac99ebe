// rizavazi-cli history: the production record of this PC, newest first, as
// a table, JSON lines or CSV; with --stats the counts of what happened.

#include <signal.h>
#include <stdio_ext.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "archive/core_context.h"
#include "archive/job_recorder.h"
#include "archive/record_chart.h"
#include "archive/record_sender.h"
#include "archive/record_server.h"
#include "archive/record_server_place.h"
#include "archive/record_text.h"
#include "cli/cli_args.h"
#include "cli/cli_exit.h"
#include "cli/cli_session.h"
#include "host/com_ports.h"

namespace {

// The second usage line is the statistics form, which takes only the options checked at the
// --stats test below.
const char kUsage[] =
    "rizavazi-cli history [--serial S] [--port P] [--since DATE] [--until DATE] [--result R] [--signer K] "
    "[--limit N] [--station N] [--server] [--json|--csv]\n"
    "       rizavazi-cli history --stats [--since DATE] [--server] [--plot FILE.svg]";

TExitCode Usage(const std::string& problem) {
  std::fprintf(stderr, "rizavazi-cli history: %s\nusage: %s\n", problem.c_str(), kUsage);
  return TExitCode::Usage;
}

// Ctrl-C, a hang-up or SIGTERM stops the listing; the exit status says so.
std::atomic<int> gStopSignal{0};

// The handler only stores the signal number. Every reaction happens in the loops and checks that
// read gStopSignal or call Stopped.
void OnStop(int signal) { gStopSignal.store(signal); }

void CatchStop() {
  // sa_flags stays 0, so SA_RESTART is not set: a blocking call interrupted by one of these
  // signals returns with EINTR instead of resuming.
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// A write error on stdout ends the listing loops just as a signal does.
bool Stopped() { return gStopSignal.load() != 0 || std::ferror(stdout); }

// "2026-12-13 13:05:07" of the table.
std::string ShortTime(int64_t ms) {
  // The date is kept as the first 10 characters and the time as the 8 after position 11, so the
  // separator at position 10 and anything after the seconds are dropped. Text shorter than 19
  // characters is returned unchanged.
  std::string t = UtcText(ms);
  if (t.size() >= 19) t = t.substr(0, 10) + " " + t.substr(11, 8);
  return t;
}

// Columns as wide as their widest text, so that a long device path keeps the table aligned.
int Width(const std::vector<std::string>& texts, size_t least) {
  // least is a floor. For example, the texts "port" and "/dev/ttyUSB0" with least 8 give 12.
  size_t width = least;
  for (const std::string& t : texts) width = std::max(width, t.size());
  return static_cast<int>(width);
}

void PrintTable(const std::vector<TJobRow>& rows) {
  // The heading is element 0, so the width also covers it. The row loop below reads each row's
  // text at i + 1.
  std::vector<std::string> ports = {"port"};
  for (const TJobRow& r : rows) ports.push_back(TerminalText(r.port));
  const int portWidth = Width(ports, 8);
  // The free text stays last; the signer is the column before it.
  std::vector<std::string> signers = {"signer"};
  for (const TJobRow& r : rows) signers.push_back(r.signer.empty() ? "-" : TerminalText(r.signer));
  const int signerWidth = Width(signers, 8);
  std::printf("%-19s  %-9s  %-*s  %-19s  %-11s  %8s  %-*s  %s\n", "started (UTC)", "job", portWidth, "port", "serial",
              "result", "duration", signerWidth, "signer", "file / message");
  // Stopped is checked before every row, so a signal or a stdout error ends the table early.
  for (size_t i = 0; i < rows.size() && !Stopped(); ++i) {
    const TJobRow& r = rows[i];
    // Only the file's own name is shown, without its directory.
    const std::string file = r.fileName.empty() ? "" : std::filesystem::path(r.fileName).filename().string();
    std::string last = file;
    // The message is preferred; the detail is used only when the message is empty.
    const std::string said = r.message.empty() ? r.detail : r.message;
    // The reason is appended only to rows that did not finish as done. For example, a file fw.hex
    // with the message "timeout" shows as "fw.hex: timeout".
    if (r.result != TRecordResult::kDone && !said.empty()) last += (last.empty() ? "" : ": ") + said;
    // A row whose endedMs is 0 shows "-" as its duration.
    std::printf("%-19s  %-9s  %-*s  %-19s  %-11s  %8s  %-*s  %s\n", ShortTime(r.startedMs).c_str(), r.job.c_str(),
                portWidth, ports[i + 1].c_str(), r.serial.empty() ? "-" : r.serial.c_str(), RecordResultName(r.result),
                r.endedMs ? DurationText(r.durationMs).c_str() : "-", signerWidth, signers[i + 1].c_str(),
                TerminalText(last).c_str());
  }
}

void PrintCounts(const char* title, const std::vector<std::pair<std::string, int64_t>>& counts) {
  std::printf("%s:\n", title);
  // An empty list prints "(none)"; the loop below then prints nothing.
  if (counts.empty()) std::printf("  (none)\n");
  std::vector<std::string> names;
  for (const auto& count : counts) names.push_back(TerminalText(count.first));
  // Names are padded to at least 40 columns so the counts line up.
  const int width = Width(names, 40);
  for (size_t i = 0; i < counts.size(); ++i)
    std::printf("  %-*s %lld\n", width, names[i].c_str(), static_cast<long long>(counts[i].second));
}

TExitCode Fail(const std::string& problem) {
  std::fprintf(stderr, "rizavazi-cli history: %s\n", problem.c_str());
  return TExitCode::Failed;
}

// Rows that another run could not write (the record was locked) wait beside
// it; this run writes them in when it may, and says so when it may not.
void WritePendingRows(const std::filesystem::path& path) {
  // The error_code overload makes a failed check count as "no pending rows" instead of throwing.
  std::error_code missing;
  if (!std::filesystem::exists(CJobRecord::PendingPath(path), missing)) return;
  TRecordOpenOptions options;
  // Unlike the read-only open in RunHistory, readOnly is not set here. Open gets a busy timeout
  // and the signal flag through stopRequested.
  options.busyTimeoutMs = kRecordOpenWaitMs;
  options.stopRequested = [] { return gStopSignal.load() != 0; };
  std::string error;
  // The returned handle and the error text are dropped. Only the open itself is wanted here, and
  // the later read-only open and its PendingCount report the state.
  CJobRecord::Open(path, error, options);
}

TExitCode Show(const TCliArgs& args, const std::vector<TJobRow>& rows, const TRecordStats& stats,
               const std::vector<TDayCounts>& days, const std::string& whose);
TExitCode ShowServer(const TCliArgs& args, const TRecordFilter& filter);

}  // namespace

TExitCode RunHistory(CCoreContext& /*core*/, int argc, char** argv) {
  // The first list names options that take a value; the second names flags.
  const TCliArgs args =
      ParseCliArgs(argc, argv, {"serial", "port", "since", "until", "result", "signer", "limit", "station", "plot"},
                   {"json", "csv", "stats", "server"});
  if (!args.error.empty()) return Usage(args.error);
  if (!args.positional.empty()) return Usage("unexpected argument '" + args.positional[0] + "'");
  if (args.Has("json") && args.Has("csv")) return Usage("--json and --csv exclude each other");
  TRecordFilter filter;
  if (const auto v = args.Value("serial")) filter.serial = *v;
  if (const auto v = args.Value("signer")) filter.signer = *v;
  if (const auto v = args.Value("port")) {
    // Any spelling of a port finds its rows: 7, com7, COM7 and its device.
    TPortName port;
    // One port spelling can yield a COM number, a device path or both. Each part that is known
    // becomes a filter.
    if (!CanonicalPortName(*v, port)) return Usage("--port takes n, COMn or a device path");
    if (port.com > 0) filter.com = port.com;
    if (!port.device.empty()) filter.device = port.device;
  }
  for (const char* name : {"since", "until"}) {
    if (const auto v = args.Value(name)) {
      const auto ms = ParseUtcText(*v);
      if (!ms)
        return Usage("--" + std::string(name) + " takes a UTC date that exists: 2026-12-13 or 2026-12-13T13:05[:07]");
      (std::string(name) == "since" ? filter.sinceMs : filter.untilMs) = *ms;
    }
  }
  if (const auto v = args.Value("result")) {
    filter.result = RecordResultOfName(*v);
    if (!filter.result) return Usage("--result takes done, failed, broken off, refused, interrupted or running");
  }
  // The cap keeps the cast to int below exact, since 100000000 is far below INT_MAX.
  constexpr long long kMostRows = 100000000;
  if (const auto v = args.Value("limit")) {
    const auto n = ParseNumber(*v);
    if (!n || *n < 1 || *n > kMostRows)
      return Usage("--limit takes a number of rows, 1 to " + std::to_string(kMostRows));
    filter.limit = static_cast<int>(*n);
  }
  if (const auto v = args.Value("station")) {
    const auto n = ParseNumber(*v);
    if (!n || *n < 0 || *n > 249) return Usage("--station takes a station number, 0 to 249");
    filter.station = static_cast<int>(*n);
  }
  // Statistics count every job since --since. Any other filter or output format is refused rather
  // than silently ignored.
  if (args.Has("stats") && (filter.serial || filter.signer || filter.com || filter.device || filter.untilMs || filter.result ||
                            filter.limit || filter.station || args.Has("json") || args.Has("csv")))
    return Usage("--stats takes only --since, --server and --plot");
  if (args.Value("plot") && !args.Has("stats")) return Usage("--plot goes with --stats");

  // The handlers are installed before the record is opened or the server is reached, so a signal
  // can also stop those steps.
  CatchStop();
  if (args.Has("server")) return ShowServer(args, filter);

  const TRecordPlace place = ThisRecordPlace();
  // The note is printed even when the record is usable.
  if (!place.note.empty()) std::fprintf(stderr, "rizavazi-cli history: %s\n", place.note.c_str());
  if (place.off) return Fail("the production record is off: " + place.reason);
  std::error_code missing;
  // A missing record is not a failure. With --csv the header is still printed, so a reader always
  // gets the columns.
  if (!std::filesystem::exists(place.path, missing)) {
    std::fprintf(stderr, "rizavazi-cli history: no record yet at %s\n", place.path.c_str());
    // An empty record is no failure: a line that has done no job yet.
    if (args.Has("csv")) std::fputs(RecordCsvHeader().c_str(), stdout);
    return TExitCode::Done;
  }
  // Pending rows are written in before the read-only open, so that the listing can include them.
  WritePendingRows(place.path);
  std::string error;
  TRecordOpenOptions options;
  options.readOnly = true;
  options.stopRequested = [] { return gStopSignal.load() != 0; };
  const auto record = CJobRecord::Open(place.path, error, options);
  if (!record) return Fail(error);
  // Rows still pending are reported on stderr, keeping stdout to the table, JSON or CSV.
  if (const int pending = record->PendingCount(); pending > 0)
    std::fprintf(stderr,
                 "rizavazi-cli history: %d row(s) wait in %s (the record was locked when their jobs wrote them); "
                 "the next job, or history run by a user who may write the record, puts them in\n",
                 pending, CJobRecord::PendingPath(place.path).c_str());

  TRecordStats stats;
  std::vector<TJobRow> rows;
  std::vector<TDayCounts> days;
  TRecordFilter ofDays;  // the chart's rows: every job since --since
  ofDays.sinceMs = filter.sinceMs;
  // In --stats mode, rows are read only when a plot is asked for, and only after Stats succeeds;
  // otherwise rows stays empty. Without --stats, the filter's query fills rows.
  const bool read = args.Has("stats") ? record->Stats(filter.sinceMs, stats, error) &&
                                            (!args.Value("plot") || record->Query(ofDays, rows, error))
                                      : record->Query(filter, rows, error);
  // The signal is checked before the read's result, so an interrupted read is reported as stopped
  // rather than with its error text.
  if (gStopSignal.load() != 0) return Fail("stopped by a signal; the listing is incomplete");
  if (!read) return Fail(error);
  // Locally the day counts are derived from the rows; ShowServer gets them from the server
  // instead.
  if (args.Value("plot")) days = DayCountsOf(rows);
  return Show(args, rows, stats, days, "this PC");
}

namespace {

TExitCode Show(const TCliArgs& args, const std::vector<TJobRow>& rows, const TRecordStats& stats,
               const std::vector<TDayCounts>& days, const std::string& whose) {
  if (const auto plot = args.Value("plot")) {
    // The plot is written before anything goes to stdout. A failure ends the verb without printing
    // the statistics.
    FILE* file = std::fopen(plot->c_str(), "wb");
    const std::string svg = RecordChartSvg(days, "Jobs of " + whose);
    const bool written = file && std::fwrite(svg.data(), 1, svg.size(), file) == svg.size();
    // fclose is checked too, because buffered data may fail to write only when the file is closed.
    // A file that could not be opened fails through written.
    if ((file && std::fclose(file) != 0) || !written) return Fail("cannot write " + *plot);
  }
  if (args.Has("stats")) {
    std::printf("jobs: %lld\n", static_cast<long long>(stats.jobs));
    PrintCounts("per result", stats.perResult);
    PrintCounts("per firmware (uploads)", stats.perFirmware);
    PrintCounts("per port", stats.perPort);
    // A negative median means there was no duration to take it from.
    std::printf("median duration: %s\n", stats.medianDurationMs < 0 ? "-" : DurationText(stats.medianDurationMs).c_str());
  } else if (args.Has("json")) {
    for (size_t i = 0; i < rows.size() && !Stopped(); ++i) std::printf("%s\n", RecordJsonLine(rows[i]).c_str());
  } else if (args.Has("csv")) {
    std::fputs(RecordCsvHeader().c_str(), stdout);
    for (size_t i = 0; i < rows.size() && !Stopped(); ++i) std::fputs(RecordCsvLine(rows[i]).c_str(), stdout);
  } else {
    PrintTable(rows);
  }
  // This is checked after every output mode, so a signal during printing makes the exit Failed
  // even when the loops ended normally.
  if (gStopSignal.load() != 0) {
    // What is still buffered would wait for a reader that may never come.
    __fpurge(stdout);
    return Fail("stopped by a signal; the listing is incomplete");
  }
  return TExitCode::Done;
}

// The same questions of the line's server: every station's rows.
TExitCode ShowServer(const TCliArgs& args, const TRecordFilter& filter) {
  const TRecordServerPlace server = ThisRecordServerPlace();
  if (!server.configured)
    return Fail(server.refusal.empty() ? "no record server: set RIZAVAZI_RECORD_SERVER or RecordServer= in the settings"
                                       : server.refusal);
  // The connection deadline is 10 s from now on the steady clock. SteadyNowMs is passed along as
  // the clock that deadline is measured on.
  constexpr int kConnectMs = 10000;
  std::string error;
  const auto line = CRecordServer::Open(server.conninfo, SteadyNowMs() + kConnectMs, SteadyNowMs, error);
  if (!line) return Fail("record server " + ShownServer(server.conninfo) + ": " + error);
  TRecordStats stats;
  std::vector<TJobRow> rows;
  std::vector<TDayCounts> days;
  // The server answers statistics and day counts directly, so unlike the local path, --plot needs
  // no row query here.
  const bool read = args.Has("stats") ? line->Stats(filter.sinceMs, stats, error) &&
                                            (!args.Value("plot") || line->Days(filter.sinceMs, days, error))
                                      : line->Query(filter, rows, error);
  if (!read) return Fail(error);
  // whose becomes part of the chart title, here "Jobs of the line".
  return Show(args, rows, stats, days, "the line");
}

}  // namespace
