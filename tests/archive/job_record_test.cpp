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
#include <fstream>
#include <map>

#include "archive/job_recorder.h"
#include "archive/record_text.h"
#include "tests/support/record_lock.h"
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
    if (port.rfind("COM", 0) == 0) row.com = std::stoi(port.substr(3));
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
  row.verified = 0;
  ASSERT_TRUE(record->Finish(row, error)) << error;
  ASSERT_TRUE(record->Query({}, rows, error));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].result, TRecordResult::kDone);
  EXPECT_EQ(rows[0].note, row.note);
  EXPECT_EQ(rows[0].durationMs, 3500);
  EXPECT_EQ(rows[0].bytesOut, 31000);
  EXPECT_EQ(rows[0].nacks, 2);
  EXPECT_EQ(rows[0].verified, 0) << "a skipped check is kept as such, not as unknown";
  EXPECT_EQ(SqlAnswer(path, "PRAGMA user_version"), std::to_string(CJobRecord::kSchemaVersion));
  EXPECT_EQ(SqlAnswer(path, "PRAGMA journal_mode"), "wal");
}

// Bytes of a file, to see that nothing in it changed.
std::string FileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Sql(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Another program's database, whatever it holds, is refused and left as it
// was: not switched to WAL, no version set, no table added. Read-only too.
TEST_F(TRecordTest, AForeignDatabaseIsRefusedAndLeftAsItWas) {
  const struct {
    const char* what;
    const char* sql;
  } cases[] = {
      {"a table of its own", "CREATE TABLE other(x); INSERT INTO other VALUES (1);"},
      {"only a version", "PRAGMA user_version=3;"},
      {"a table called jobs that is not ours", "CREATE TABLE jobs(name TEXT);"},
      {"a later version of its own", "CREATE TABLE settings(k, v); PRAGMA user_version=99;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    Sql(path, c.sql);
    const std::string before = FileBytes(path);
    for (const bool readOnly : {false, true}) {
      std::string error;
      TRecordOpenOptions options;
      options.readOnly = readOnly;
      EXPECT_FALSE(CJobRecord::Open(path, error, options));
      EXPECT_NE(error.find("another program's database"), std::string::npos) << error;
    }
    EXPECT_EQ(FileBytes(path), before);
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    EXPECT_FALSE(fs::exists(CJobRecord::PendingPath(path)));
  }
  // An empty file is a new record.
  fs::remove(path);
  std::ofstream(path).close();
  ASSERT_TRUE(Open());
  EXPECT_EQ(SqlAnswer(path, "PRAGMA user_version"), std::to_string(CJobRecord::kSchemaVersion));
}

TEST_F(TRecordTest, SchemaVersionsOldAndNew) {
  // A record of version 1 kept ports as they were typed; the upgrade gives
  // each one name, and keeps every row.
  Sql(path,
      "CREATE TABLE jobs (id INTEGER PRIMARY KEY, job TEXT NOT NULL, started_ms INTEGER NOT NULL, ended_ms INTEGER,"
      " host TEXT, user TEXT, station INTEGER, port TEXT, device TEXT, com INTEGER, program_version TEXT,"
      " serial TEXT, hw_key INTEGER, hw_name TEXT, processor TEXT, command_set TEXT, mark_before TEXT,"
      " mark_after TEXT, file_name TEXT, file_size INTEGER, file_sha256 TEXT, note TEXT, result TEXT NOT NULL,"
      " message TEXT, detail TEXT, duration_ms INTEGER, bytes_out INTEGER, bytes_in INTEGER, retries INTEGER,"
      " nacks INTEGER, writer_pid INTEGER, writer_start INTEGER, writer_boot TEXT);"
      "INSERT INTO jobs (job, started_ms, port, device, com, result) VALUES"
      " ('upload', 1, '100', '/dev/ttyUSB67', 100, 'done'), ('upload', 2, 'com100', '/dev/ttyUSB67', 100, 'done'),"
      " ('upload', 3, 'COM100', '/dev/ttyUSB67', 100, 'done'), ('upload', 4, '/dev/ttyX', '/dev/ttyX', 0, 'done');"
      "PRAGMA user_version=1;");
  auto record = Open();
  ASSERT_TRUE(record);
  EXPECT_EQ(SqlAnswer(path, "PRAGMA user_version"), "4");
  EXPECT_EQ(SqlAnswer(path, "SELECT group_concat(port, ' ') FROM (SELECT port FROM jobs ORDER BY started_ms)"),
            "COM100 COM100 COM100 /dev/ttyX");
  // Version 3 keeps whether a job was verified; the old rows do not know.
  std::vector<TJobRow> rows;
  std::string queryError;
  ASSERT_TRUE(record->Query({}, rows, queryError)) << queryError;
  ASSERT_EQ(rows.size(), 4u);
  for (const TJobRow& r : rows) EXPECT_EQ(r.verified, -1);
  // Version 4: the record has an id of its own, and a row's revision rises
  // with every change but not when only its sent revision is set.
  const std::string recordId = SqlAnswer(path, "SELECT value FROM record_meta WHERE key = 'record_id'");
  EXPECT_EQ(recordId.size(), 32u) << recordId;
  Sql(path, "UPDATE jobs SET result = 'interrupted' WHERE started_ms = 1");
  EXPECT_EQ(SqlAnswer(path, "SELECT revision || '/' || sent_revision FROM jobs WHERE started_ms = 1"), "2/0");
  Sql(path, "UPDATE jobs SET sent_revision = 2 WHERE started_ms = 1");
  EXPECT_EQ(SqlAnswer(path, "SELECT revision || '/' || sent_revision FROM jobs WHERE started_ms = 1"), "2/2");
  EXPECT_EQ(SqlAnswer(path, "SELECT count(*) FROM jobs WHERE sent_revision <> revision"), "3");
  record.reset();
  EXPECT_TRUE(Open());
  EXPECT_EQ(SqlAnswer(path, "SELECT value FROM record_meta WHERE key = 'record_id'"), recordId);
  // A later program's record is not written into.
  Sql(path, "PRAGMA user_version=7");
  std::string error;
  EXPECT_FALSE(CJobRecord::Open(path, error));
  EXPECT_NE(error.find("later program"), std::string::npos) << error;
}

// SQLite would block in the open of a FIFO until a writer came.
TEST_F(TRecordTest, OnlyARegularFileIsOpened) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  for (const bool readOnly : {false, true}) {
    std::string error;
    TRecordOpenOptions options;
    options.readOnly = readOnly;
    EXPECT_FALSE(CJobRecord::Open(path, error, options));
    EXPECT_EQ(error, path.string() + " is not a regular file");
  }
  std::string error;
  EXPECT_FALSE(CJobRecord::Open(dir, error));
  EXPECT_EQ(error, dir.string() + " is not a regular file");
}

TEST_F(TRecordTest, FiltersNewestFirstAndStats) {
  auto record = Open();
  const int64_t day = 86400000;
  const int64_t t0 = *ParseUtcText("2026-12-10");
  std::vector<TJobRow> all = {
      Row("A", "COM1", TRecordResult::kDone, t0, 1000),
      Row("240312-101530-0015a", "COM1", TRecordResult::kFailed, t0 + day, 3000),
      // An exact filter tells the two serials apart; a part of both finds both.
      Row("240312-101530-0015", "COM2", TRecordResult::kRefused, t0 + 2 * day, 5),
      Row("A", "COM2", TRecordResult::kDone, t0 + 3 * day, 2000),
  };
  all[3].fileName = "/srv/fw/270101a_holmet2_v82.hex";
  all[2].port = "/dev/ttyUSB1";  // a device that is no COM number
  all[2].com = 0;
  all[2].device = "/dev/ttyUSB1";
  // Two builds under one name are two firmwares.
  all[1].fileSha256 = std::string(64, 'b');
  all[2].fileSha256 = std::string(64, 'c');
  std::string error;
  for (TJobRow& r : all) ASSERT_TRUE(record->Begin(r, error)) << error;

  struct TCase {
    const char* name;
    TRecordFilter filter;
    std::vector<int64_t> started;  // expected rows, by start
    int64_t count;                  // rows the filter matches, its limit aside
  };
  TRecordFilter serialA, portOne, byDevice, sinceUntil, failed, limited, serialPart, partAndLimit;
  serialA.serial = "A";
  serialPart.serialPart = "101530-0015";
  partAndLimit.serialPart = "0015";
  partAndLimit.limit = 1;
  portOne.com = 1;
  byDevice.device = "/dev/ttyUSB1";
  sinceUntil.sinceMs = t0 + day;
  sinceUntil.untilMs = t0 + 3 * day;
  failed.result = TRecordResult::kFailed;
  limited.limit = 2;
  const TCase cases[] = {
      {"serial", serialA, {t0 + 3 * day, t0}, 2},
      {"port", portOne, {t0 + day, t0}, 2},
      {"device", byDevice, {t0 + 2 * day}, 1},
      {"since and until", sinceUntil, {t0 + 2 * day, t0 + day}, 2},
      {"result", failed, {t0 + day}, 1},
      {"limit", limited, {t0 + 3 * day, t0 + 2 * day}, 4},
      {"part of the serial", serialPart, {t0 + 2 * day, t0 + day}, 2},
      {"part of the serial, limited", partAndLimit, {t0 + 2 * day}, 2},
  };
  for (const TCase& c : cases) {
    std::vector<TJobRow> rows;
    ASSERT_TRUE(record->Query(c.filter, rows, error)) << error;
    std::vector<int64_t> started;
    for (const TJobRow& r : rows) started.push_back(r.startedMs);
    EXPECT_EQ(started, c.started) << c.name;
    int64_t count = -1;
    ASSERT_TRUE(record->Count(c.filter, count, error)) << error;
    EXPECT_EQ(count, c.count) << c.name;
  }

  TRecordStats stats;
  ASSERT_TRUE(record->Stats(t0 + day, stats, error));
  EXPECT_EQ(stats.jobs, 3);
  EXPECT_EQ(stats.medianDurationMs, 2000);
  const std::map<std::string, int64_t> perResult(stats.perResult.begin(), stats.perResult.end());
  EXPECT_EQ(perResult, (std::map<std::string, int64_t>{{"done", 1}, {"failed", 1}, {"refused", 1}}));
  const std::map<std::string, int64_t> perPort(stats.perPort.begin(), stats.perPort.end());
  EXPECT_EQ(perPort, (std::map<std::string, int64_t>{{"COM1", 1}, {"/dev/ttyUSB1", 1}, {"COM2", 1}}));
  const std::map<std::string, int64_t> perFirmware(stats.perFirmware.begin(), stats.perFirmware.end());
  EXPECT_EQ(perFirmware, (std::map<std::string, int64_t>{{"261212a_holmet2_v81.hex (sha256 bbbbbbbbbbbb)", 1},
                                                         {"261212a_holmet2_v81.hex (sha256 cccccccccccc)", 1},
                                                         {"270101a_holmet2_v82.hex", 1}}));

  const auto last = record->LastUpload("A");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->startedMs, t0 + 3 * day);
  EXPECT_FALSE(record->LastUpload("240312-101530-0015a"));  // its only upload failed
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
  bool Keep(const TJobRow&, std::string& error) override {
    ++kept;
    error = "disk I/O error";
    return false;
  }
  void AllowWait(int) override {}
  int calls = 0, kept = 0;
};

TEST_F(TRecordTest, ARecordThatCannotBeWrittenWarnsOncePerJob) {
  CTestClock clock;
  TDeviceHead head;
  CFailingStore failing;
  CJobRecorder recorder(&failing, clock, {});
  recorder.Begin({"upload"}, head, {});
  recorder.End(TRecordResult::kDone, "HEX succesfully uploaded", "", head, {});
  EXPECT_EQ(failing.calls, 2);  // the row is tried again whole at the end
  EXPECT_EQ(failing.kept, 2);   // and each time kept for later, which failed too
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

// A record locked by another program holds a job at most its budget (the
// waits are counted, not slept), Ctrl-C ends the wait at once, and the rows
// that could not go in are kept beside it and written by the next run that
// opens it: the upload reads done, never interrupted, and the window's
// "Programmed here" sees it meanwhile.
TEST_F(TRecordTest, ALockedRecordHoldsNoJobAndItsRowsGoInLater) {
  struct TCase {
    const char* what;
    bool lockedAtStart;  // else only at the end
    bool ctrlC;
  } cases[] = {
      {"locked at the start and at the end", true, false},
      {"locked only when the job ends", false, false},
      {"Ctrl-C while waiting", true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    Open();  // the record exists, as on any PC that has done a job
    int waitedMs = 0;
    TRecordOpenOptions options;
    options.busyTimeoutMs = kRecordOpenWaitMs;
    options.sleep = [&](int ms) { waitedMs += ms; };
    options.stopRequested = [&] { return c.ctrlC; };
    std::string error;
    auto record = CJobRecord::Open(path, error, options);
    ASSERT_TRUE(record) << error;
    CTestClock clock;
    TDeviceHead head;
    CJobRecorder recorder(record.get(), clock, {});
    auto lock = std::make_unique<CRecordLock>(path);
    if (!c.lockedAtStart) lock->Release();
    recorder.Begin({"upload"}, head, {});
    if (!c.lockedAtStart) lock = std::make_unique<CRecordLock>(path);
    ASSERT_TRUE(lock->Locked());
    recorder.End(TRecordResult::kDone, "HEX succesfully uploaded", "", head, {});
    EXPECT_LE(waitedMs, kRecordJobWaitMs);
    if (c.ctrlC) {
      EXPECT_EQ(waitedMs, 0);
    }
    EXPECT_NE(recorder.TakeWarning().find("kept beside the record"), std::string::npos);
    EXPECT_EQ(record->PendingCount(), c.lockedAtStart ? 2 : 1);
    lock->Release();

    // The next run that opens the record writes what waited.
    ASSERT_TRUE(Open());
    EXPECT_EQ(record->PendingCount(), 0);
    EXPECT_EQ(SqlAnswer(path, "SELECT count(*) || ' ' || group_concat(result) FROM jobs"), "1 done");
  }
}

// The head panel's "Programmed here" finds an upload whose end still waits.
TEST_F(TRecordTest, TheLastUploadIncludesOneThatWaitsBesideTheRecord) {
  auto record = Open();
  TJobRow running = Row("S1", "COM3", TRecordResult::kRunning, 5000, 0);
  running.endedMs = 0;
  std::string error;
  ASSERT_TRUE(record->Begin(running, error)) << error;
  TJobRow done = running;
  done.result = TRecordResult::kDone;
  done.endedMs = 6000;
  ASSERT_TRUE(record->Keep(done, error)) << error;
  const auto last = record->LastUpload("S1");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->result, TRecordResult::kDone);
  // Written in by the next job; kept twice changes nothing.
  ASSERT_TRUE(record->Keep(done, error)) << error;
  TJobRow next = Row("S2", "COM3", TRecordResult::kDone, 7000);
  ASSERT_TRUE(record->Begin(next, error)) << error;
  EXPECT_EQ(SqlAnswer(path, "SELECT group_concat(serial || ':' || result, ' ') FROM jobs"), "S1:done S2:done");
  EXPECT_EQ(record->PendingCount(), 0);
}

// A record in a directory the reader may not write (another user's): its
// write-ahead mode needs a shared-memory file there, so it is read as a file
// that does not change when nothing waits in its log. As root the test
// becomes "nobody" in a child to be that reader.
TEST_F(TRecordTest, ARecordThatCannotBeWrittenIsStillRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
  {
    auto record = Open();
    std::string error;
    for (int i = 0; i < 3; ++i) {
      TJobRow row = Row("R" + std::to_string(i), "COM1", TRecordResult::kDone, 1000 + i);
      ASSERT_TRUE(record->Begin(row, error)) << error;
    }
  }
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const auto readAsNobody = [&](std::string& said) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      std::string error;
      TRecordOpenOptions options;
      options.readOnly = true;
      auto record = CJobRecord::Open(path, error, options);
      std::vector<TJobRow> rows;
      std::string text = record && record->Query({}, rows, error) ? std::to_string(rows.size()) + " rows" : error;
      if (write(pipeFds[1], text.data(), text.size()) < 0) _exit(3);
      _exit(0);
    }
    close(pipeFds[1]);
    char buffer[1024];
    ssize_t got;
    said.clear();
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  std::string said;
  ASSERT_TRUE(readAsNobody(said));
  EXPECT_EQ(said, "3 rows");
  EXPECT_FALSE(fs::exists(path.string() + "-shm"));

  // Rows still in the log of a writer that is at work cannot be seen without
  // its shared memory: the reader is told so.
  auto writer = Open();
  std::string error;
  TJobRow row = Row("R9", "COM1", TRecordResult::kDone, 2000);
  ASSERT_TRUE(writer->Begin(row, error)) << error;
  ASSERT_EQ(chmod((path.string() + "-shm").c_str(), 0600), 0);
  ASSERT_EQ(chmod((path.string() + "-wal").c_str(), 0600), 0);
  ASSERT_TRUE(readAsNobody(said));
  EXPECT_NE(said.find("its latest rows are in " + path.string() + "-wal"), std::string::npos) << said;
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
    TRecordSetting::TState setting;
    std::optional<std::string> userHome;  // of the password database
    bool off;
    bool offByChoice;
    std::string path;  // or, when off, a part of the reason
  };
  const auto off = TRecordSetting::kOff, unset = TRecordSetting::kUnset;
  const TCase cases[] = {
      {{{"HOME", "/home/al"}}, unset, "/home/pw", false, false, "/home/al/.local/share/rizavazi/record.sqlite"},
      {{{"HOME", "/home/al"}, {"XDG_DATA_HOME", "/d"}}, unset, {}, false, false, "/d/rizavazi/record.sqlite"},
      {{{"XDG_DATA_HOME", "/d"}, {"RIZAVAZI_HOME", "/r"}}, unset, {}, false, false, "/r/record.sqlite"},
      {{{"RIZAVAZI_HOME", "/r"}, {"RIZAVAZI_RECORD", "/x/jobs.db"}}, unset, {}, false, false, "/x/jobs.db"},
      // env -i: the home of the password database.
      {{}, unset, "/home/pw", false, false, "/home/pw/.local/share/rizavazi/record.sqlite"},
      {{}, unset, {}, true, false, "none of RIZAVAZI_RECORD, RIZAVAZI_HOME, XDG_DATA_HOME and HOME is set"},
      // Off in the usual words, spaces and letter case aside.
      {{{"RIZAVAZI_RECORD", "off"}}, unset, {}, true, true, "RIZAVAZI_RECORD=off"},
      {{{"RIZAVAZI_RECORD", "OFF"}}, unset, {}, true, true, "RIZAVAZI_RECORD=OFF"},
      {{{"RIZAVAZI_RECORD", "no"}}, unset, {}, true, true, "RIZAVAZI_RECORD=no"},
      {{{"RIZAVAZI_RECORD", "false"}}, unset, {}, true, true, "RIZAVAZI_RECORD=false"},
      {{{"RIZAVAZI_RECORD", "None"}}, unset, {}, true, true, "RIZAVAZI_RECORD=None"},
      {{{"RIZAVAZI_RECORD", " off"}}, unset, {}, true, true, "RIZAVAZI_RECORD= off"},
      {{{"RIZAVAZI_RECORD", "0"}}, unset, {}, true, true, "RIZAVAZI_RECORD=0"},
      // On: the usual place.
      {{{"RIZAVAZI_RECORD", "yes"}, {"RIZAVAZI_HOME", "/r"}}, unset, {}, false, false, "/r/record.sqlite"},
      // ~ is the home directory, not a folder called ~.
      {{{"RIZAVAZI_RECORD", "~/prod/record.sqlite"}, {"HOME", "/home/al"}}, unset, {}, false, false,
       "/home/al/prod/record.sqlite"},
      {{{"RIZAVAZI_RECORD", "~/prod/record.sqlite"}}, unset, "/home/pw", false, false, "/home/pw/prod/record.sqlite"},
      {{{"RIZAVAZI_RECORD", "~root/r.sqlite"}}, unset, {}, false, false, "/root/r.sqlite"},
      {{{"RIZAVAZI_RECORD", "~/r.sqlite"}}, unset, {}, true, false, "names a home directory that is not known"},
      {{{"HOME", "/home/al"}}, off, {}, true, true, "Record=off in the settings"},
      // The environment's path wins over the settings' off.
      {{{"RIZAVAZI_RECORD", "/x/jobs.db"}}, off, {}, false, false, "/x/jobs.db"},
      {{{"RIZAVAZI_RECORD", ""}, {"XDG_DATA_HOME", "/d"}}, unset, {}, false, false, "/d/rizavazi/record.sqlite"},
  };
  for (const TCase& c : cases) {
    TRecordSetting setting;
    setting.state = c.setting;
    setting.value = "off";
    const TRecordPlace place = RecordPlace(
        [&](const char* name) -> std::optional<std::string> {
          const auto it = c.environment.find(name);
          return it == c.environment.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        setting, [&] { return c.userHome; });
    EXPECT_EQ(place.off, c.off) << c.path;
    EXPECT_EQ(place.offByChoice, c.offByChoice) << c.path;
    if (c.off) {
      EXPECT_NE(place.reason.find(c.path), std::string::npos) << place.reason;
    } else {
      EXPECT_EQ(place.path.string(), c.path);
    }
  }
}

TEST(RecordPlaceTest, TheRecordKeyOfTheSettings) {
  const fs::path file = fs::temp_directory_path() / ("record_ini_" + std::to_string(getpid()) + ".ini");
  const std::pair<const char*, TRecordSetting::TState> cases[] = {
      {"[BOOTLOADER]\nDir=/x\nRecord=0\n", TRecordSetting::kOff},
      {"[BOOTLOADER]\r\nrecord = 0\r\n", TRecordSetting::kOff},
      {"[BOOTLOADER]\nRecord=off\n", TRecordSetting::kOff},
      {"[BOOTLOADER]\nRecord=False ; no record on this bench\n", TRecordSetting::kOff},
      {"[BOOTLOADER]\nRecord=0 ; comment\n", TRecordSetting::kOff},
      {"[BOOTLOADER]\nRecord=1\n", TRecordSetting::kOn},
      {"[BOOTLOADER]\nRecord=maybe\n", TRecordSetting::kUnclear},
      {"[OTHER]\nRecord=0\n[BOOTLOADER]\nDir=/x\n", TRecordSetting::kUnset},
      {"", TRecordSetting::kUnset},
  };
  for (const auto& [text, state] : cases) {
    FILE* f = std::fopen(file.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    EXPECT_EQ(ReadRecordSetting(file).state, state) << text;
  }
  fs::remove(file);
  // What was not understood is said, and the record stays on.
  TRecordSetting unclear;
  unclear.state = TRecordSetting::kUnclear;
  unclear.value = "maybe";
  const TRecordPlace place = RecordPlace(
      [](const char* name) -> std::optional<std::string> {
        return std::string(name) == "HOME" ? std::optional<std::string>("/h") : std::nullopt;
      },
      unclear, nullptr);
  EXPECT_FALSE(place.off);
  EXPECT_EQ(place.note,
            "Record=maybe in the settings is not understood (off, no, false, none or 0 switch the record off): it "
            "stays on");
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
  // What a spreadsheet would run or a terminal obey is defused: a formula
  // stays text, an ESC is shown, an 8-bit byte becomes its Latin-1 character.
  const struct {
    std::string note, field;
  } spreadsheet[] = {
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"+1+1", "'+1+1"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"Pr\xfc" "fstand", "Pr\xc3\xbc" "fstand"},
      {"ok 1+1=2", "ok 1+1=2"},
  };
  for (const auto& c : spreadsheet) {
    row.note = c.note;
    EXPECT_NE(RecordCsvLine(row).find("," + c.field + ","), std::string::npos) << RecordCsvLine(row);
  }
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
  EXPECT_EQ(ParseUtcText("2024-02-29"), 1709164800000);
  for (const char* bad : {"2025-13-01", "13.12.2025", "2025-12-13T13", "2025-12-13T13:05:07x", "yesterday",
                          "2026-02-30", "2025-02-29", "2026-04-31", "2025-12-13T24:00", "2025-12-13T23:59:60"})
    EXPECT_FALSE(ParseUtcText(bad)) << bad;
}

}  // namespace
