// The production record on its own: rows, filters and statistics, the rows of
// writers that died, several processes writing at once, a record that cannot
// be written, where it lives, and its text for tools (JSON, CSV).

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "archive/job_recorder.h"
#include "archive/record_text.h"
#include "tests/support/sqlite_query.h"

namespace fs = std::filesystem;

namespace {

class CTestClock : public IWallClock {
 public:
  int64_t NowMs() const override { return now; }
  int64_t now = 1765631107000;  // 2025-12-13T13:05:07Z
};

struct TRecordTest : ::testing::Test {
  void SetUp() override {
    dir = fs::temp_directory_path() / ("job_record_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = dir / "record.sqlite";
  }
  void TearDown() override {
    umount((dir / "small").c_str());  // left mounted by a failed check
    fs::remove_all(dir);
  }

  std::unique_ptr<CJobRecord> Open(const TRecordOpenOptions& options = {}) {
    std::string error;
    auto record = CJobRecord::Open(path, error, options);
    EXPECT_TRUE(record) << error;
    return record;
  }
  // One ended job at `startedMs`.
  static TJobRow Row(const std::string& serial, const std::string& port, TRecordResult result, int64_t startedMs,
                     int64_t durationMs = 100) {
    TJobRow row;
    row.job = "upload";
    row.serial = serial;
    row.port = port;
    row.result = result;
    row.startedMs = startedMs;
    row.endedMs = startedMs + durationMs;
    row.durationMs = durationMs;
    row.fileName = "/srv/fw/261212a_holmet2_v81.hex";
    row.writer = ThisProcessWriter();
    return row;
  }

  fs::path dir, path;
};

TEST_F(TRecordTest, ARowBeginsRunningAndEndsWithItsFacts) {
  auto record = Open();
  TJobRow row = Row("240312-101530-0015a", "COM7", TRecordResult::kRunning, 1000, 0);
  row.endedMs = 0;
  row.note = "line 3, \"B\"\nsecond";
  std::string error;
  ASSERT_TRUE(record->Begin(row, error)) << error;
  std::vector<TJobRow> rows;
  ASSERT_TRUE(record->Query({}, rows, error));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].result, TRecordResult::kRunning);  // its writer, this process, lives

  row.result = TRecordResult::kDone;
  row.endedMs = 4500;
  row.durationMs = 3500;
  row.bytesOut = 31000;
  row.nacks = 2;
  ASSERT_TRUE(record->Finish(row, error)) << error;
  ASSERT_TRUE(record->Query({}, rows, error));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].result, TRecordResult::kDone);
  EXPECT_EQ(rows[0].note, row.note);
  EXPECT_EQ(rows[0].durationMs, 3500);
  EXPECT_EQ(rows[0].bytesOut, 31000);
  EXPECT_EQ(rows[0].nacks, 2);
  EXPECT_EQ(SqlAnswer(path, "PRAGMA user_version"), std::to_string(CJobRecord::kSchemaVersion));
  EXPECT_EQ(SqlAnswer(path, "PRAGMA journal_mode"), "wal");
}

TEST_F(TRecordTest, SchemaVersionsOldAndNew) {
  // A file from before the record (version 0, nothing in it) is brought up.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE other(x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_TRUE(Open());
  EXPECT_EQ(SqlAnswer(path, "PRAGMA user_version"), "1");
  // A later program's record is not written into.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA user_version=7", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::string error;
  EXPECT_FALSE(CJobRecord::Open(path, error));
  EXPECT_NE(error.find("later program"), std::string::npos) << error;
}

TEST_F(TRecordTest, FiltersNewestFirstAndStats) {
  auto record = Open();
  const int64_t day = 86400000;
  const int64_t t0 = *ParseUtcText("2026-12-10");
  std::vector<TJobRow> all = {
      Row("A", "COM1", TRecordResult::kDone, t0, 1000),
      Row("B", "COM1", TRecordResult::kFailed, t0 + day, 3000),
      Row("A", "COM2", TRecordResult::kRefused, t0 + 2 * day, 5),
      Row("A", "COM2", TRecordResult::kDone, t0 + 3 * day, 2000),
  };
  all[3].fileName = "/srv/fw/270101a_holmet2_v82.hex";
  std::string error;
  for (TJobRow& r : all) ASSERT_TRUE(record->Begin(r, error)) << error;

  struct TCase {
    const char* name;
    TRecordFilter filter;
    std::vector<int64_t> started;  // expected rows, by start
  };
  TRecordFilter serialA, portOne, sinceUntil, failed, limited;
  serialA.serial = "A";
  portOne.port = "COM1";
  sinceUntil.sinceMs = t0 + day;
  sinceUntil.untilMs = t0 + 3 * day;
  failed.result = TRecordResult::kFailed;
  limited.limit = 2;
  const TCase cases[] = {
      {"serial", serialA, {t0 + 3 * day, t0 + 2 * day, t0}},
      {"port", portOne, {t0 + day, t0}},
      {"since and until", sinceUntil, {t0 + 2 * day, t0 + day}},
      {"result", failed, {t0 + day}},
      {"limit", limited, {t0 + 3 * day, t0 + 2 * day}},
  };
  for (const TCase& c : cases) {
    std::vector<TJobRow> rows;
    ASSERT_TRUE(record->Query(c.filter, rows, error)) << error;
    std::vector<int64_t> started;
    for (const TJobRow& r : rows) started.push_back(r.startedMs);
    EXPECT_EQ(started, c.started) << c.name;
  }

  TRecordStats stats;
  ASSERT_TRUE(record->Stats(t0 + day, stats, error));
  EXPECT_EQ(stats.jobs, 3);
  EXPECT_EQ(stats.medianDurationMs, 2000);
  const std::map<std::string, int64_t> perResult(stats.perResult.begin(), stats.perResult.end());
  EXPECT_EQ(perResult, (std::map<std::string, int64_t>{{"done", 1}, {"failed", 1}, {"refused", 1}}));
  const std::map<std::string, int64_t> perPort(stats.perPort.begin(), stats.perPort.end());
  EXPECT_EQ(perPort, (std::map<std::string, int64_t>{{"COM1", 1}, {"COM2", 2}}));
  EXPECT_EQ(stats.perFirmware.front(), (std::pair<std::string, int64_t>{"261212a_holmet2_v81.hex", 2}));

  const auto last = record->LastUpload("A");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->startedMs, t0 + 3 * day);
  EXPECT_FALSE(record->LastUpload("B"));  // its only upload failed
}

// A child writes its row and is killed before it ends it.
TEST_F(TRecordTest, TheRowOfAKilledWriterReadsInterrupted) {
  Open();
  const pid_t child = fork();
  if (child == 0) {
    std::string error;
    auto record = CJobRecord::Open(path, error);
    TJobRow row = Row("K", "COM9", TRecordResult::kRunning, 5000, 0);
    row.endedMs = 0;
    row.writer = ThisProcessWriter();
    if (!record || !record->Begin(row, error)) _exit(1);
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  auto record = Open();
  TRecordFilter interrupted;
  interrupted.result = TRecordResult::kInterrupted;
  std::vector<TJobRow> rows;
  std::string error;
  ASSERT_TRUE(record->Query(interrupted, rows, error));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].serial, "K");
  // A pid that lives again in another process is not the writer.
  TWriterIdentity reused = ThisProcessWriter();
  reused.startTicks += 1;
  EXPECT_FALSE(WriterAlive(reused));
  EXPECT_TRUE(WriterAlive(ThisProcessWriter()));
  EXPECT_EQ(record->SweepInterrupted(), 1);
  EXPECT_EQ(SqlAnswer(path, "SELECT result FROM jobs WHERE serial = 'K'"), "interrupted");
  EXPECT_EQ(SqlAnswer(path, "PRAGMA integrity_check"), "ok");
}

TEST_F(TRecordTest, FourProcessesWritingAtOnceLoseNoRow) {
  Open();
  constexpr int kWriters = 4, kJobs = 200;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = fork();
    if (child == 0) {
      std::string error;
      auto record = CJobRecord::Open(path, error);
      if (!record) _exit(2);
      for (int j = 0; j < kJobs; ++j) {
        TJobRow row = Row("W" + std::to_string(w), "COM" + std::to_string(w), TRecordResult::kRunning, j + 1, 0);
        row.endedMs = 0;
        if (!record->Begin(row, error)) _exit(3);
        row.result = TRecordResult::kDone;
        row.endedMs = row.startedMs + 1;
        if (!record->Finish(row, error)) _exit(4);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(SqlAnswer(path, "SELECT count(*) FROM jobs WHERE result = 'done'"), std::to_string(kWriters * kJobs));
  EXPECT_EQ(SqlAnswer(path, "SELECT count(DISTINCT serial || '/' || started_ms) FROM jobs"),
            std::to_string(kWriters * kJobs));
}

// A store that refuses every row.
class CFailingStore : public IJobStore {
 public:
  bool Begin(TJobRow&, std::string& error) override {
    ++calls;
    error = "disk I/O error";
    return false;
  }
  bool Finish(const TJobRow&, std::string& error) override {
    ++calls;
    error = "disk I/O error";
    return false;
  }
  int calls = 0;
};

TEST_F(TRecordTest, ARecordThatCannotBeWrittenWarnsOncePerJob) {
  CTestClock clock;
  TDeviceHead head;
  CFailingStore failing;
  CJobRecorder recorder(&failing, clock, {});
  recorder.Begin({"upload"}, head, {});
  recorder.End(TRecordResult::kDone, "HEX succesfully uploaded", "", head, {});
  EXPECT_EQ(failing.calls, 2);  // the row is tried again whole at the end
  EXPECT_EQ(recorder.TakeWarning(), "The production record was not written (disk I/O error); the job goes on");
  EXPECT_EQ(recorder.TakeWarning(), "");
  recorder.Begin({"download"}, head, {});
  recorder.End(TRecordResult::kFailed, "x", "", head, {});
  EXPECT_NE(recorder.TakeWarning(), "");  // the next job warns again, once

  // A full disk, as SQLite meets it: no page may be added to the file.
  Open();
  auto full = Open({.maxPages = 1});
  CJobRecorder filling(full.get(), clock, {});
  TJobStart large{"upload"};
  large.note = std::string(8000, 'n');
  filling.Begin(large, head, {});
  filling.End(TRecordResult::kDone, "", "", head, {});
  EXPECT_NE(filling.TakeWarning().find("full"), std::string::npos);

  // A record that could not be opened.
  CJobRecorder unopened(nullptr, clock, {}, "cannot open /nowhere/record.sqlite");
  unopened.Begin({"upload"}, head, {});
  unopened.End(TRecordResult::kDone, "", "", head, {});
  EXPECT_NE(unopened.TakeWarning().find("/nowhere"), std::string::npos);
  // Switched off: nothing to say.
  CJobRecorder off(nullptr, clock, {});
  off.Begin({"upload"}, head, {});
  off.End(TRecordResult::kDone, "", "", head, {});
  EXPECT_EQ(off.TakeWarning(), "");
}

// A small file system that fills up, and one mounted read-only (as root;
// elsewhere the injected failures above stand for them).
TEST_F(TRecordTest, FullAndReadOnlyFileSystems) {
  const fs::path mountPoint = dir / "small";
  fs::create_directories(mountPoint);
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=96k") != 0) GTEST_SKIP() << "no tmpfs mount here";
  path = mountPoint / "record.sqlite";
  CTestClock clock;
  TDeviceHead head;
  std::string warning;
  {
    auto record = Open();
    ASSERT_TRUE(record);
    CJobRecorder recorder(record.get(), clock, {});
    TJobStart start{"upload"};
    start.note = std::string(2000, 'n');  // rows large enough to fill 96 KiB soon
    for (int i = 0; i < 400 && warning.empty(); ++i) {
      recorder.Begin(start, head, {});
      recorder.End(TRecordResult::kDone, "", "", head, {});
      warning = recorder.TakeWarning();
    }
  }
  EXPECT_NE(warning.find("full"), std::string::npos) << warning;
  EXPECT_EQ(SqlAnswer(path, "PRAGMA integrity_check"), "ok");

  ASSERT_EQ(mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=96k"), 0);
  std::string error;
  EXPECT_FALSE(CJobRecord::Open(path, error));
  EXPECT_FALSE(error.empty());
  umount(mountPoint.c_str());
}

TEST(RecordPlaceTest, WhereTheRecordLives) {
  struct TCase {
    std::map<std::string, std::string> environment;
    bool settingsOff;
    bool off;
    std::string path;
  };
  const TCase cases[] = {
      {{{"HOME", "/home/al"}}, false, false, "/home/al/.local/share/rizavazi/record.sqlite"},
      {{{"HOME", "/home/al"}, {"XDG_DATA_HOME", "/d"}}, false, false, "/d/rizavazi/record.sqlite"},
      {{{"XDG_DATA_HOME", "/d"}, {"RIZAVAZI_HOME", "/r"}}, false, false, "/r/record.sqlite"},
      {{{"RIZAVAZI_HOME", "/r"}, {"RIZAVAZI_RECORD", "/x/jobs.db"}}, false, false, "/x/jobs.db"},
      {{{"RIZAVAZI_RECORD", "off"}}, false, true, ""},
      {{{"RIZAVAZI_RECORD", "OFF"}}, false, true, ""},
      {{{"HOME", "/home/al"}}, true, true, ""},
      // The environment's path wins over the settings' Record=0.
      {{{"RIZAVAZI_RECORD", "/x/jobs.db"}}, true, false, "/x/jobs.db"},
      {{{"RIZAVAZI_RECORD", ""}, {"XDG_DATA_HOME", "/d"}}, false, false, "/d/rizavazi/record.sqlite"},
  };
  for (const TCase& c : cases) {
    const TRecordPlace place = RecordPlace(
        [&](const char* name) -> std::optional<std::string> {
          const auto it = c.environment.find(name);
          return it == c.environment.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        c.settingsOff);
    EXPECT_EQ(place.off, c.off) << c.path;
    if (!c.off) { EXPECT_EQ(place.path.string(), c.path); }
  }
}

TEST(RecordPlaceTest, RecordZeroInTheSettingsSection) {
  const fs::path file = fs::temp_directory_path() / ("record_ini_" + std::to_string(getpid()) + ".ini");
  const std::pair<const char*, bool> cases[] = {
      {"[BOOTLOADER]\nDir=/x\nRecord=0\n", true},
      {"[BOOTLOADER]\r\nrecord = 0\r\n", true},
      {"[BOOTLOADER]\nRecord=1\n", false},
      {"[OTHER]\nRecord=0\n[BOOTLOADER]\nDir=/x\n", false},
      {"", false},
  };
  for (const auto& [text, off] : cases) {
    FILE* f = std::fopen(file.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    EXPECT_EQ(RecordSwitchedOff(file), off) << text;
  }
  fs::remove(file);
}

TEST(RecordTextTest, CsvQuotesWhatWouldSplitAFieldAndJsonEscapes) {
  TJobRow row;
  row.job = "upload";
  row.note = "line 3, bench \"B\"\nsecond line";
  row.message = "plain";
  row.result = TRecordResult::kBrokenOff;
  const std::string csv = RecordCsvLine(row);
  EXPECT_NE(csv.find(",\"line 3, bench \"\"B\"\"\nsecond line\","), std::string::npos) << csv;
  EXPECT_NE(csv.find(",plain,"), std::string::npos) << csv;
  EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
  // Header and line have as many fields (outside quotes).
  const auto fields = [](const std::string& line) {
    int commas = 0;
    bool quoted = false;
    for (char c : line) {
      if (c == '"') quoted = !quoted;
      if (c == ',' && !quoted) ++commas;
    }
    return commas;
  };
  EXPECT_EQ(fields(csv), fields(RecordCsvHeader()));
  const std::string json = RecordJsonLine(row);
  EXPECT_NE(json.find("\"note\":\"line 3, bench \\\"B\\\"\\u000asecond line\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"result\":\"broken off\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"fileSize\":null"), std::string::npos) << json;
  // 8-bit note bytes that are not UTF-8 stay one character each; UTF-8 passes.
  row.note = "Pr\xfc" "fstand \xc3\xbc";
  EXPECT_NE(RecordJsonLine(row).find("\"note\":\"Pr\\u00fc" "fstand \xc3\xbc\""), std::string::npos)
      << RecordJsonLine(row);
}

TEST(RecordTextTest, UtcTimes) {
  EXPECT_EQ(UtcText(1765631107123), "2025-12-13T13:05:07.123Z");
  EXPECT_EQ(ParseUtcText("2025-12-13T13:05:07"), 1765631107000);
  EXPECT_EQ(ParseUtcText("2025-12-13 13:05"), 1765631100000);
  EXPECT_EQ(ParseUtcText("2025-12-13"), 1765584000000);
  for (const char* bad : {"2025-13-01", "13.12.2025", "2025-12-13T13", "2025-12-13T13:05:07x", "yesterday"})
    EXPECT_FALSE(ParseUtcText(bad)) << bad;
}

}  // namespace
