// The line's server's costs, against a PostgreSQL the bench starts itself on
// a unix socket (as the tests do): sending 10,000 waiting rows, the time a
// job loses to its send with the server up, and a serial query of the whole
// line over 1,000,000 rows.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "archive/job_recorder.h"
#include "archive/record_sender.h"
#include "archive/record_server.h"
#include "bench/bench_timing.h"
#include "tests/support/pg_test_server.h"

namespace fs = std::filesystem;

namespace {

TJobRow BenchRow(int i) {
  TJobRow row;
  row.job = "upload";
  row.startedMs = 1765631107000 + i * 1000LL;
  row.endedMs = row.startedMs + 3000;
  row.durationMs = 3000;
  row.host = "bench-pc";
  row.user = "alice";
  row.station = 3;
  row.port = "COM33";
  row.com = 33;
  row.serial = "240312-101530-" + std::to_string(1000 + i % 9000) + "a";
  row.fileName = "/srv/firmware/holmet2/261212a_holmet2_v81.hex";
  row.fileSha256 = "0bf9f090da1459971af172f26ca48266173b3aa6575f3882c89d63f41c7008d8";
  row.result = TRecordResult::kDone;
  row.message = "HEX succesfully uploaded";
  row.writer = ThisProcessWriter();
  return row;
}

// The bench's exit status for a measure that could not be taken.
int Fail(const std::string& what) {
  std::fprintf(stderr, "record_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int RunServerMeasures(long lineRows) {
  CTestPgServer server;
  std::string error;
  if (!server.Create(error)) return Fail(error);
  const fs::path dir = fs::temp_directory_path() / ("record_server_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);

  // 1. 10,000 waiting rows to a new database, three times.
  std::vector<double> sends;
  for (int round = 0; round < 3; ++round) {
    const std::string database = "send" + std::to_string(round);
    server.Sql("postgres", "CREATE DATABASE " + database + ";");
    auto record = CJobRecord::Open(dir / (database + ".sqlite"), error);
    if (!record) return Fail(error);
    for (int i = 0; i < 10000; ++i) {
      TJobRow row = BenchRow(i);
      if (!record->Begin(row, error)) return Fail(error);
    }
    const auto t0 = Clock::now();
    const TSendReport report =
        SendWaitingRows(*record, server.Conninfo(database), kSyncSendLimits, SteadyNowMs, SystemWallClock());
    sends.push_back(Ms(Clock::now() - t0));
    if (report.sent != 10000 || report.waiting != 0) return Fail("not all rows went: " + report.error);
  }
  std::printf("send: 10000 waiting rows in %.0f ms median of 3 (goal < 2000 ms)\n", Median(sends));

  // 2. A job's send with the server up: one finished row after each job.
  server.Sql("postgres", "CREATE DATABASE jobs;");
  auto record = CJobRecord::Open(dir / "jobs.sqlite", error);
  if (!record) return Fail(error);
  std::vector<double> jobSends;
  for (int i = 0; i < 200; ++i) {
    TJobRow row = BenchRow(i);
    if (!record->Begin(row, error)) return Fail(error);
    const auto t0 = Clock::now();
    const TSendReport report =
        SendWaitingRows(*record, server.Conninfo("jobs"), kJobSendLimits, SteadyNowMs, SystemWallClock());
    jobSends.push_back(Ms(Clock::now() - t0));
    if (report.sent != 1) return Fail("the job's row did not go: " + report.error);
  }
  std::printf("job: its send adds %.2f ms median over 200 jobs (goal < 2 ms), connection included\n",
              Median(jobSends));
  // Where that time goes: a new connection (the server starts a process for
  // each), the schema's check, and the local record's own part (finding the
  // waiting row, marking it sent, counting what still waits).
  std::vector<double> connects, opens, locals;
  for (int i = 0; i < 200; ++i) {
    auto t0 = Clock::now();
    if (!CPgConnection::Connect(server.Conninfo("jobs"), SteadyNowMs() + 2000, SteadyNowMs, error)) return Fail(error);
    connects.push_back(Ms(Clock::now() - t0));
    t0 = Clock::now();
    if (!CRecordServer::Open(server.Conninfo("jobs"), SteadyNowMs() + 2000, SteadyNowMs, error)) return Fail(error);
    opens.push_back(Ms(Clock::now() - t0));
    TJobRow row = BenchRow(i);
    if (!record->Begin(row, error)) return Fail(error);
    t0 = Clock::now();
    std::vector<TWaitingRow> waiting;
    if (!record->Waiting(kJobSendLimits.batchRows, waiting, error) || waiting.size() != 1 ||
        !record->MarkSent({{waiting[0].row.id, waiting[0].revision}}, 0, error) || record->WaitingCount() != 0)
      return Fail("the local part: " + error);
    locals.push_back(Ms(Clock::now() - t0));
  }
  std::printf("     of which: a connection %.2f ms, a connection and the schema's check %.2f ms, the local record's"
              " part %.2f ms (medians of 200)\n",
              Median(connects), Median(opens), Median(locals));

  // 3. A serial query over the whole line: `lineRows` rows of 20000 units.
  const auto t0 = Clock::now();
  const TRun filled = server.Sql(
      "jobs", "INSERT INTO rizavazi.jobs (record_id, row_id, revision, job, started_ms, ended_ms, host, station, port,"
              " com, serial, file_name, result, duration_ms) SELECT 'bench' || (i % 8), i, 1, 'upload',"
              " 1700000000000 + i * 60000, 1700000003000 + i * 60000, 'bench-pc', i % 8, 'COM33', 33,"
              " '240312-1015' || lpad(((i * 7919) % 20000 % 60)::text, 2, '0') || '-' ||"
              " lpad(to_hex((i * 7919) % 20000), 4, '0') || 'a', '261212a_holmet2_v81.hex',"
              " CASE WHEN i % 50 = 0 THEN 'failed' ELSE 'done' END, 3000"
              " FROM generate_series(1::bigint, " + std::to_string(lineRows) + ") AS i; ANALYZE rizavazi.jobs;");
  if (filled.status != 0) return Fail(filled.out);
  std::printf("line: %ld rows written in %.1f s\n", lineRows, Ms(Clock::now() - t0) / 1000.0);
  auto line = CRecordServer::Open(server.Conninfo("jobs"), SteadyNowMs() + 5000, SteadyNowMs, error);
  if (!line) return Fail(error);
  std::vector<double> queries;
  size_t found = 0;
  for (int q = 0; q < 205; ++q) {
    const int unit = (q * 7919) % 20000;
    char serial[32];
    std::snprintf(serial, sizeof serial, "240312-1015%02d-%04xa", unit % 60, unit);
    TRecordFilter filter;
    filter.serial = serial;
    std::vector<TJobRow> rows;
    const auto q0 = Clock::now();
    if (!line->Query(filter, rows, error)) return Fail(error);
    if (q >= 5) {  // the first ones warm the cache
      queries.push_back(Ms(Clock::now() - q0));
      found += rows.size();
    }
  }
  std::printf("line: serial query over %ld rows %.2f ms median of 200, %.1f rows each (goal < 50 ms)\n", lineRows,
              Median(queries), static_cast<double>(found) / 200.0);
  fs::remove_all(dir);
  return 0;
}
