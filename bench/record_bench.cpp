// The production record's cost: what writing a job's row (begun "running",
// then ended, with the SHA-256 of a 30 KiB firmware file) adds to a job, next
// to the same recorder with no store behind it; and a serial query over
// 1,000,000 rows, next to the same query without the serial index. With
// --server, the line's server's measures instead (record_server_measures.cpp).
//
//   record_bench [JOBS] [ROWS]     (defaults 500 and 1000000)
//   record_bench --server [ROWS]   (default 1000000)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "archive/job_recorder.h"
#include "bench/bench_timing.h"

namespace fs = std::filesystem;

namespace {

// Sorts a copy and takes the element at floor(p × size), clamped to the last one; for 500 samples
// and p = 0.99 that is index 495, and an empty vector gives 0.
double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The recorder's share of `jobs` uploads: Begin and End around each.
std::vector<double> JobTimes(IJobStore* store, const fs::path& firmware, int jobs) {
  TDeviceHead head;
  // main passes nullptr as the store for the measure without a store, so the difference between
  // the two runs is the row writing alone.
  CJobRecorder recorder(store, SystemWallClock(), ThisHost());
  TJobStart start{"upload", "COM33", "/dev/ttyUSB0", 33, firmware, "bench 4"};
  std::vector<double> times;
  // Each sample times Begin and End together. A warning after either ends the bench with status 1,
  // since a time for a row that was never written would not be the cost being measured.
  for (int i = 0; i < jobs; ++i) {
    const auto t0 = Clock::now();
    recorder.Begin(start, head, {});
    recorder.End(TRecordResult::kDone, "HEX succesfully uploaded", "", head, {31000, 9000, 0, 0});
    times.push_back(Ms(Clock::now() - t0));
    if (!recorder.TakeWarning().empty()) {
      std::fprintf(stderr, "record_bench: a row was not written\n");
      std::exit(1);
    }
  }
  return times;
}

// Builds each serial with the same pattern and formula as the large record's insert loop, so every
// query asks for a serial that exists. `found` is only added to; the caller resets it.
std::vector<double> QueryTimes(CJobRecord& record, int queries, int units, size_t& found) {
  std::vector<double> times;
  for (int q = 0; q < queries; ++q) {
    char serial[32];
    // For q = 1 and 20000 units: unit 7919, 7919 % 60 = 59, 7919 = 0x1eef, giving
    // "240312-101559-1eefa".
    const int unit = (q * 7919) % units;
    std::snprintf(serial, sizeof serial, "240312-1015%02d-%04xa", unit % 60, unit);
    TRecordFilter filter;
    filter.serial = serial;
    std::vector<TJobRow> rows;
    std::string error;
    // Only the Query call is timed, not building the filter.
    const auto t0 = Clock::now();
    if (!record.Query(filter, rows, error)) {
      std::fprintf(stderr, "record_bench: %s\n", error.c_str());
      std::exit(1);
    }
    times.push_back(Ms(Clock::now() - t0));
    found += rows.size();
  }
  return times;
}

}  // namespace

// Defined in record_server_measures.cpp.
int RunServerMeasures(long lineRows);

int main(int argc, char** argv) {
  // With --server, the row count is the second argument instead of the third.
  if (argc > 1 && std::string(argv[1]) == "--server") return RunServerMeasures(argc > 2 ? std::atol(argv[2]) : 1000000);
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 500;
  const long rows = argc > 2 ? std::atol(argv[2]) : 1000000;
  const fs::path dir = fs::temp_directory_path() / ("record_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);

  // A full ATmega328 application as Intel HEX: about 30 KiB of data.
  const fs::path firmware = dir / "261212a_holmet2_v81.hex";
  {
    std::ofstream hex(firmware);
    // 1792 records of 16 data bytes hold 28,672 bytes. Each line is 45 characters, so the hashed
    // file is 80,640 bytes.
    for (int line = 0; line < 1792; ++line) hex << ":10" << std::string(8 + 32, 'A') << "\r\n";
  }

  std::string error;
  auto record = CJobRecord::Open(dir / "jobs.sqlite", error);
  if (!record) {
    std::fprintf(stderr, "record_bench: %s\n", error.c_str());
    return 1;
  }
  // The warm-up's times are dropped.
  JobTimes(record.get(), firmware, 20);  // warm-up: file cache, schema
  const std::vector<double> without = JobTimes(nullptr, firmware, jobs);
  const std::vector<double> with = JobTimes(record.get(), firmware, jobs);
  // A difference of medians, not a median of per-job differences.
  const double added = Median(with) - Median(without);
  std::printf("job row: %d uploads, recorder with the record %.3f ms median (p99 %.3f), without a store %.3f ms;\n"
              "         writing the row adds %.3f ms per job (goal <= 2 ms)\n",
              jobs, Median(with), Percentile(with, 0.99), Median(without), added);

  // The large record: `rows` jobs of 20000 units, written in one transaction.
  const fs::path large = dir / "large.sqlite";
  // Opened and closed once, so the file has the jobs table and the jobs_serial index before the
  // raw inserts. The reset leaves sqlite3 as the only handle on the file.
  record = CJobRecord::Open(large, error);
  if (!record) return 1;
  record.reset();
  constexpr int kUnits = 20000;
  {
    sqlite3* db = nullptr;
    sqlite3_open(large.c_str(), &db);
    // Without the explicit transaction, each step would commit on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO jobs (job, started_ms, ended_ms, host, user, station, port, device, com, "
                       "program_version, serial, hw_key, hw_name, processor, command_set, mark_before, mark_after, "
                       "file_name, file_size, file_sha256, note, result, message, detail, duration_ms, bytes_out, "
                       "bytes_in, retries, nacks, writer_pid, writer_start, writer_boot) VALUES ('upload', ?1, ?1 + "
                       "3000, 'bench-pc', 'alice', 3, 'COM33', '/dev/ttyUSB0', 33, '0.1', ?2, 133, 'holmet2', "
                       "'(Atmel) ATMega328', '0x0a (ADVANCED HS command set)', '261101a_', '261212a_', "
                       "'/srv/firmware/holmet2/261212a_holmet2_v81.hex', 30000, "
                       "'0bf9f090da1459971af172f26ca48266173b3aa6575f3882c89d63f41c7008d8', 'bench 4', ?3, "
                       "'HEX succesfully uploaded', '', 3000, 31000, 9000, 0, 0, 1, 1, 'boot')",
                       -1, &s, nullptr);
    const auto t0 = Clock::now();
    for (long i = 0; i < rows; ++i) {
      char serial[32];
      // 7919 shares no factor with 20000, so the units run through all 20000 values before any
      // repeats. With 1,000,000 rows, each serial gets exactly 50 rows, and the printed
      // rows-per-query should then be 50.
      const long unit = (i * 7919) % kUnits;
      std::snprintf(serial, sizeof serial, "240312-1015%02ld-%04lxa", unit % 60, unit);
      // ?1 is bound once and used for both times: each row starts one minute after the last and
      // ends 3000 ms after its start.
      sqlite3_bind_int64(s, 1, 1700000000000LL + i * 60000);
      // The serial buffer is rewritten every iteration, so sqlite must copy it. The result strings
      // are literals, so SQLITE_STATIC suffices.
      sqlite3_bind_text(s, 2, serial, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 3, i % 50 == 0 ? "failed" : "done", -1, SQLITE_STATIC);
      sqlite3_step(s);
      // All three parameters are bound again on each pass, so the reset does not need to clear the
      // bindings.
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::printf("large record: %ld rows written in %.1f s, %.0f MB\n", rows, Ms(Clock::now() - t0) / 1000.0,
                static_cast<double>(fs::file_size(large)) / 1e6);
  }
  // The queries run against a read-only open of the filled file.
  record = CJobRecord::Open(large, error, {.readOnly = true});
  size_t found = 0;
  QueryTimes(*record, 5, kUnits, found);  // warm-up
  found = 0;
  // 200 queries with the index; found counts their rows for the per-query average.
  const std::vector<double> indexed = QueryTimes(*record, 200, kUnits, found);
  record.reset();
  {
    sqlite3* db = nullptr;
    sqlite3_open(large.c_str(), &db);
    // Without the index, each serial query scans every row, which is why only 5 queries are timed
    // after this.
    sqlite3_exec(db, "DROP INDEX jobs_serial", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  record = CJobRecord::Open(large, error, {.readOnly = true});
  size_t scanned = 0;
  const std::vector<double> unindexed = QueryTimes(*record, 5, kUnits, scanned);
  std::printf("serial query over %ld rows: %.3f ms median (p99 %.3f) for %.1f rows each (goal <= 50 ms);\n"
              "         without the serial index %.1f ms median, %.0f times as long\n",
              rows, Median(indexed), Percentile(indexed, 0.99), static_cast<double>(found) / 200.0, Median(unindexed),
              Median(unindexed) / std::max(Median(indexed), 1e-6));
  record.reset();
  fs::remove_all(dir);
  return 0;
}
