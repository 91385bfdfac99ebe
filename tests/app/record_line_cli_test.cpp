// A line of two stations (two homes, each with its own record, unit and one
// line of settings naming the server) programming with the line's server up,
// down and back: after `record sync` every row is on the server once, and
// `history --server` counts them all.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/pg_test_server.h"
#include "tests/support/zeksim_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCom = 240;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int LineCount(const std::string& text) {
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

struct TStation {
  fs::path home;
  std::unique_ptr<TZeksimProcess> unit;
};

TEST(RecordLineCliTest, TwoStationsUpDownAndBackEveryRowOnce) {
  CTestPgServer server;
  std::string error;
  ASSERT_TRUE(server.Create(error)) << error;
  ASSERT_EQ(server.Sql("postgres", "CREATE DATABASE line;").status, 0);
  const fs::path root = fs::temp_directory_path() / ("record_line_cli_" + std::to_string(getpid()));
  fs::remove_all(root);
  TStation stations[2];
  for (int i = 0; i < 2; ++i) {
    stations[i].home = root / ("station" + std::to_string(i + 1));
    fs::create_directories(stations[i].home);
    std::ofstream(stations[i].home / "_Rarivaze RIZAVAZI_v2.2.ini")
        << "[BOOTLOADER]\nRecordServer=" << server.Conninfo("line") << "\n";
    stations[i].unit = std::make_unique<TZeksimProcess>(stations[i].home, kCom, std::vector<std::string>{"--preset", "m328"});
  }
  const std::string info = "info --port COM" + std::to_string(kCom) + " --timeout 10";

  // Up: each job's row goes after the job.
  for (TStation& s : stations) {
    const TCliRun run = RunCli(s.home, info);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(Has(run.err, "record server")) << run.err;
  }
  TCliRun status = RunCli(stations[0].home, "record status");
  EXPECT_EQ(status.status, 0);
  EXPECT_TRUE(Has(status.out, "waiting rows: 0")) << status.out;
  EXPECT_FALSE(Has(status.out, "last successful send: never")) << status.out;

  // Down: the jobs still run, and say once that their rows wait.
  ASSERT_TRUE(server.Kill());
  for (int round = 1; round <= 2; ++round) {
    for (TStation& s : stations) {
      const TCliRun run = RunCli(s.home, info);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(Has(run.err, "record server unreachable: " + std::to_string(round) + " rows waiting\n")) << run.err;
    }
  }
  TCliRun sync = RunCli(stations[0].home, "record sync");
  EXPECT_EQ(sync.status, 1);
  EXPECT_TRUE(Has(sync.out, "sent 0 rows, 2 waiting")) << sync.out;

  // Back: sync sends what waits; the other station's next job takes its rows along.
  ASSERT_TRUE(server.Start(error)) << error;
  sync = RunCli(stations[0].home, "record sync");
  EXPECT_EQ(sync.status, 0) << sync.err;
  EXPECT_TRUE(Has(sync.out, "sent 2 rows, 0 waiting")) << sync.out;
  EXPECT_EQ(RunCli(stations[1].home, info).status, 0);
  EXPECT_TRUE(Has(RunCli(stations[1].home, "record sync").out, "sent 0 rows, 0 waiting"));

  EXPECT_EQ(server.Sql("line", "SELECT count(*), count(DISTINCT (record_id, row_id)) FROM rizavazi.jobs;").out, "7|7\n");
  const TCliRun stats = RunCli(stations[0].home, "history --server --stats --plot '" + (root / "line.svg").string() + "'");
  EXPECT_EQ(stats.status, 0) << stats.err;
  EXPECT_TRUE(Has(stats.out, "jobs: 7")) << stats.out;
  std::ifstream svg(root / "line.svg");
  const std::string picture((std::istreambuf_iterator<char>(svg)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(Has(picture, "<svg") && Has(picture, "done")) << picture.substr(0, 200);
  const TCliRun json = RunCli(stations[1].home, "history --server --json");
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(LineCount(json.out), 7);
  EXPECT_EQ(LineCount(RunCli(stations[1].home, "history --json").out), 4) << "the station's own record is its own";

  // A password in the settings is refused and shown nowhere.
  std::ofstream(stations[0].home / "_Rarivaze RIZAVAZI_v2.2.ini")
      << "[BOOTLOADER]\nRecordServer=" << server.Conninfo("line") << " password=s3cret\n";
  sync = RunCli(stations[0].home, "record sync");
  EXPECT_EQ(sync.status, 1);
  EXPECT_TRUE(Has(sync.err, "holds a password")) << sync.err;
  status = RunCli(stations[0].home, "record status");
  EXPECT_FALSE(Has(sync.out + sync.err + status.out + status.err, "s3cret"));

  for (TStation& s : stations) s.unit.reset();
  fs::remove_all(root);
}

}  // namespace
