// The line's server with a real PostgreSQL of the test's own: stations send
// their waiting rows, and whatever happens to the server meanwhile (down,
// killed in the middle, frozen, a transaction rolled back, a row sent twice)
// every row ends up on it exactly once and no send outlasts its time.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "archive/job_record.h"
#include "archive/record_background_send.h"
#include "archive/record_chart.h"
#include "archive/record_sender.h"
#include "archive/record_server.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/wait_for.h"

namespace fs = std::filesystem;

namespace {

class CFixedClock : public IWallClock {
 public:
  int64_t NowMs() const override { return 1765631107000; }
};

// One server for the whole suite; each test has a database of its own.
CTestPgServer* gServer = nullptr;

struct TRecordServerTest : ::testing::Test {
  static void SetUpTestSuite() {
    gServer = new CTestPgServer;
    std::string error;
    ASSERT_TRUE(gServer->Create(error)) << error;
  }
  static void TearDownTestSuite() {
    delete gServer;
    gServer = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(gServer);
    static int tests = 0;
    database = "line" + std::to_string(++tests);
    ASSERT_EQ(gServer->Sql("postgres", "CREATE DATABASE " + database + ";").status, 0);
    conninfo = gServer->Conninfo(database);
    dir = fs::temp_directory_path() / ("record_server_" + std::to_string(getpid()) + "_" + database);
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    gServer->Resume();
    std::string error;
    if (!ServerUp()) gServer->Start(error);
    fs::remove_all(dir);
  }

  bool ServerUp() { return gServer->Sql("postgres", "SELECT 1;").status == 0; }

  std::unique_ptr<CJobRecord> Station(const std::string& name) {
    std::string error;
    auto record = CJobRecord::Open(dir / (name + ".sqlite"), error);
    EXPECT_TRUE(record) << error;
    return record;
  }

  // A finished upload of `serial`.
  static TJobRow Row(const std::string& serial, int64_t startedMs, TRecordResult result = TRecordResult::kDone) {
    TJobRow row;
    row.job = "upload";
    row.serial = serial;
    row.port = "COM3";
    row.com = 3;
    row.station = 7;
    row.result = result;
    row.startedMs = startedMs;
    row.endedMs = startedMs + 1500;
    row.durationMs = 1500;
    row.fileName = "/srv/fw/261212a_holmet2_v81.hex";
    row.writer = ThisProcessWriter();
    return row;
  }
  static void Write(CJobRecord& record, int count, const std::string& serialPrefix, int64_t startedMs = 1765631107000) {
    for (int i = 0; i < count; ++i) {
      TJobRow row = Row(serialPrefix + std::to_string(i), startedMs + i * 1000);
      std::string error;
      ASSERT_TRUE(record.Begin(row, error)) << error;
    }
  }

  TSendReport Send(CJobRecord& record, int totalMs = 5000) {
    return SendWaitingRows(record, conninfo, TSendLimits{totalMs, 500}, SteadyNowMs, clock);
  }

  // What the server holds: "record/row" -> revision, and every copy counted.
  std::map<std::string, int64_t> ServerRows(int64_t* copies = nullptr) {
    const TRun run = gServer->Sql(database, "SELECT record_id || '/' || row_id || ' ' || revision FROM rizavazi.jobs;");
    std::map<std::string, int64_t> rows;
    std::istringstream lines(run.out);
    std::string key;
    int64_t revision = 0, n = 0;
    while (lines >> key >> revision) {
      rows[key] = revision;
      ++n;
    }
    if (copies) *copies = n;
    return rows;
  }
  // Every insert on the server takes `seconds` more, long enough to kill
  // or freeze the server in the middle of a send.
  void SlowInserts(const std::string& seconds) {
    ASSERT_EQ(gServer->Sql(database, "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM"
                                     " pg_sleep(" + seconds + "); RETURN NEW; END $$; CREATE TRIGGER slow BEFORE"
                                     " INSERT ON rizavazi.jobs FOR EACH ROW EXECUTE FUNCTION slow();")
                  .status,
              0);
  }
  std::string ServerAnswer(const std::string& sql) {
    std::string out = gServer->Sql(database, sql).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::string database, conninfo;
  fs::path dir;
  CFixedClock clock;
};

// The main road: rows go once, a changed row goes again, nothing goes twice.
TEST_F(TRecordServerTest, WaitingRowsGoOnceAndAChangedRowGoesAgain) {
  auto record = Station("a");
  Write(*record, 3, "S");
  TJobRow running = Row("R", 1765631200000, TRecordResult::kRunning);
  running.endedMs = 0;
  std::string error;
  ASSERT_TRUE(record->Begin(running, error)) << error;
  EXPECT_EQ(record->WaitingCount(), 3) << "a row still being written by a live job waits for its end";

  TSendReport report = Send(*record);
  EXPECT_EQ(report.result, TSendResult::kAllSent) << report.error;
  EXPECT_EQ(report.sent, 3);
  EXPECT_EQ(report.waiting, 0);
  EXPECT_EQ(ServerRows().size(), 3u);
  EXPECT_GT(record->LastSentMs(), 0);

  report = Send(*record);
  EXPECT_EQ(report.result, TSendResult::kNothingWaiting);
  EXPECT_EQ(report.sent, 0);

  running.result = TRecordResult::kDone;
  running.endedMs = running.startedMs + 900;
  ASSERT_TRUE(record->Finish(running, error)) << error;
  report = Send(*record);
  EXPECT_EQ(report.result, TSendResult::kAllSent) << report.error;
  EXPECT_EQ(report.sent, 1);
  int64_t copies = 0;
  const auto rows = ServerRows(&copies);
  EXPECT_EQ(copies, 4);
  EXPECT_EQ(ServerAnswer("SELECT result FROM rizavazi.jobs WHERE serial = 'R';"), "done");
}

// The server held a row but the station never heard so (its answer was lost):
// the row goes again and is stored once; a later revision of a finished row
// does not overwrite it.
TEST_F(TRecordServerTest, ARowSentTwiceIsStoredOnce) {
  auto record = Station("a");
  Write(*record, 2, "S");
  ASSERT_EQ(Send(*record).result, TSendResult::kAllSent);
  const std::string before = ServerAnswer("SELECT string_agg(received_at::text, ',' ORDER BY row_id) FROM rizavazi.jobs;");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "a.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE jobs SET sent_revision = 0", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(record->WaitingCount(), 2);

  const TSendReport again = Send(*record);
  EXPECT_EQ(again.result, TSendResult::kAllSent) << again.error;
  EXPECT_EQ(record->WaitingCount(), 0);
  int64_t copies = 0;
  ServerRows(&copies);
  EXPECT_EQ(copies, 2);
  EXPECT_EQ(ServerAnswer("SELECT string_agg(received_at::text, ',' ORDER BY row_id) FROM rizavazi.jobs;"), before)
      << "the same revision is not written again";
}

// Down before the send, and killed while its statement runs: the send gives
// up in its time, the rows wait, and the next send puts each on once.
TEST_F(TRecordServerTest, AServerDownOrKilledMidSendLosesNothing) {
  auto record = Station("a");
  Write(*record, 5, "S");
  ASSERT_TRUE(gServer->Kill());
  const int64_t started = SteadyNowMs();
  TSendReport report = Send(*record, 500);
  EXPECT_EQ(report.result, TSendResult::kUnreachable);
  EXPECT_LT(SteadyNowMs() - started, 2000) << "a job loses at most its bound to a server that is down";
  EXPECT_EQ(report.waiting, 5);
  EXPECT_EQ(SendWarning(report), "record server unreachable: 5 rows waiting");

  std::string error;
  ASSERT_TRUE(gServer->Start(error)) << error;
  // The first two rows go; then each insert waits long enough for the kill.
  ASSERT_EQ(Send(*record).result, TSendResult::kAllSent);
  Write(*record, 5, "T", 1765640000000);
  SlowInserts("0.5");
  TSendReport killed;
  std::thread sender([&] { killed = Send(*record, 20000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(gServer->Kill());
  sender.join();
  EXPECT_EQ(killed.result, TSendResult::kUnreachable) << killed.error;
  EXPECT_EQ(killed.waiting, 5);

  ASSERT_TRUE(gServer->Start(error)) << error;
  ASSERT_EQ(gServer->Sql(database, "DROP TRIGGER slow ON rizavazi.jobs;").status, 0);
  report = Send(*record);
  EXPECT_EQ(report.result, TSendResult::kAllSent) << report.error;
  int64_t copies = 0;
  EXPECT_EQ(ServerRows(&copies).size(), 10u);
  EXPECT_EQ(copies, 10);
}

// The send after a job does not ask for the schema first: a server that has
// none (new, or emptied by its DBA since the last send) is given it by the
// send that finds it missing, and the rows go on in the same send.
TEST_F(TRecordServerTest, ASendGivesAServerWithoutTheSchemaItAndGoesOn) {
  auto record = Station("a");
  Write(*record, 2, "S");
  ASSERT_EQ(Send(*record).result, TSendResult::kAllSent);
  ASSERT_EQ(gServer->Sql(database, "DROP SCHEMA rizavazi CASCADE;").status, 0);
  Write(*record, 1, "T", 1765640000000);
  const TSendReport report = Send(*record);
  EXPECT_EQ(report.result, TSendResult::kAllSent) << report.error;
  EXPECT_EQ(report.sent, 1);
  EXPECT_EQ(ServerAnswer("SELECT string_agg(serial, ',') FROM rizavazi.jobs;"), "T0");
  EXPECT_EQ(ServerAnswer("SELECT max(version) FROM rizavazi.schema_version;"), "1");
}

// A statement the server rolls back leaves none of its rows there and all of
// them waiting; once the server takes them, each is there once.
TEST_F(TRecordServerTest, ARolledBackTransactionLeavesEveryRowWaiting) {
  auto record = Station("a");
  Write(*record, 4, "S");
  ASSERT_EQ(Send(*record).result, TSendResult::kAllSent);  // makes the schema
  ASSERT_EQ(gServer->Sql(database, "TRUNCATE rizavazi.jobs;"
                                   "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$"
                                   " BEGIN IF NEW.serial = 'S2' THEN RAISE EXCEPTION 'no S2'; END IF; RETURN NEW; END $$;"
                                   "CREATE TRIGGER refuse BEFORE INSERT ON rizavazi.jobs"
                                   " FOR EACH ROW EXECUTE FUNCTION refuse();")
                .status,
            0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "a.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE jobs SET sent_revision = 0", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  const TSendReport refused = Send(*record);
  EXPECT_EQ(refused.result, TSendResult::kRefused);
  EXPECT_NE(refused.error.find("no S2"), std::string::npos) << refused.error;
  EXPECT_EQ(refused.waiting, 4);
  EXPECT_EQ(ServerRows().size(), 0u);

  ASSERT_EQ(gServer->Sql(database, "DROP TRIGGER refuse ON rizavazi.jobs;").status, 0);
  EXPECT_EQ(Send(*record).result, TSendResult::kAllSent);
  int64_t copies = 0;
  EXPECT_EQ(ServerRows(&copies).size(), 4u);
  EXPECT_EQ(copies, 4);
}

// A server that stops answering (a network cut: every process of it frozen)
// before and during a send costs no more than the send's time; once it
// answers again, every row is there once.
TEST_F(TRecordServerTest, AFrozenServerCostsASendOnlyItsTime) {
  auto record = Station("a");
  Write(*record, 3, "S");
  ASSERT_EQ(Send(*record).result, TSendResult::kAllSent);
  Write(*record, 3, "T", 1765640000000);

  gServer->Pause();
  int64_t started = SteadyNowMs();
  TSendReport report = Send(*record, 400);
  const int64_t before = SteadyNowMs() - started;
  EXPECT_EQ(report.result, TSendResult::kUnreachable);
  EXPECT_EQ(report.waiting, 3);
  gServer->Resume();

  // Frozen after the connection was made, in the middle of the statement.
  SlowInserts("0.3");
  std::thread freezer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    gServer->Pause();
  });
  started = SteadyNowMs();
  report = Send(*record, 700);
  const int64_t during = SteadyNowMs() - started;
  freezer.join();
  EXPECT_EQ(report.result, TSendResult::kUnreachable);
  EXPECT_EQ(report.waiting, 3);
  EXPECT_LT(before, 1500);
  EXPECT_LT(during, 1800);
  gServer->Resume();

  ASSERT_EQ(gServer->Sql(database, "DROP TRIGGER slow ON rizavazi.jobs;").status, 0);
  EXPECT_EQ(Send(*record).result, TSendResult::kAllSent);
  int64_t copies = 0;
  EXPECT_EQ(ServerRows(&copies).size(), 6u);
  EXPECT_EQ(copies, 6);
}

// Two stations, and two records, never collide; with the server up, down and
// back every row of both is there once, and the line's counts say so.
TEST_F(TRecordServerTest, TwoStationsUpDownAndBackEveryRowOnce) {
  auto a = Station("a");
  auto b = Station("b");
  ASSERT_NE(a->RecordId(), b->RecordId());
  ASSERT_EQ(a->RecordId().size(), 32u);
  Write(*a, 4, "A");
  Write(*b, 4, "B");  // the same row ids as a's
  EXPECT_EQ(Send(*a).result, TSendResult::kAllSent);
  EXPECT_EQ(Send(*b).result, TSendResult::kAllSent);

  ASSERT_TRUE(gServer->Kill());
  Write(*a, 3, "A2-");
  Write(*b, 2, "B2-");
  EXPECT_EQ(Send(*a, 300).result, TSendResult::kUnreachable);
  EXPECT_EQ(Send(*b, 300).result, TSendResult::kUnreachable);
  std::string error;
  ASSERT_TRUE(gServer->Start(error)) << error;
  EXPECT_EQ(Send(*a).result, TSendResult::kAllSent);
  EXPECT_EQ(Send(*b).result, TSendResult::kAllSent);

  int64_t copies = 0;
  const auto rows = ServerRows(&copies);
  EXPECT_EQ(rows.size(), 13u);
  EXPECT_EQ(copies, 13);
  auto server = CRecordServer::Open(conninfo, SteadyNowMs() + 5000, SteadyNowMs, error);
  ASSERT_TRUE(server) << error;
  TRecordStats stats;
  ASSERT_TRUE(server->Stats(std::nullopt, stats, error)) << error;
  EXPECT_EQ(stats.jobs, 13);
}

// What the server shows is what the station's record shows: the same rows
// for the same filter, and the same counts.
TEST_F(TRecordServerTest, TheServerAnswersFiltersAndCountsAsTheRecordDoes) {
  auto record = Station("a");
  std::string error;
  const TRecordResult results[] = {TRecordResult::kDone, TRecordResult::kFailed, TRecordResult::kDone,
                                   TRecordResult::kRefused, TRecordResult::kBrokenOff, TRecordResult::kDone};
  for (int i = 0; i < 6; ++i) {
    TJobRow row = Row(i % 2 ? "240312-101530-0015a" : "240315-140907-0035b", 1765631107000 + i * 86400000LL,
                      results[i]);
    row.durationMs = 1000 + 250 * i;
    if (i == 3) {
      row.port = "/dev/ttyUSB0";
      row.com = 0;
      row.device = "/dev/ttyUSB0";
      row.job = "download";
    }
    if (i == 4) row.fileSha256 = "0123456789abcdef0123";
    if (i == 1 || i == 2) {
      row.signer = "line-key";
      row.signerFingerprint = "5f1e0c2a9b7d";
    }
    if (i == 5) row.signer = "unsigned";
    ASSERT_TRUE(record->Begin(row, error)) << error;
  }
  ASSERT_EQ(Send(*record).result, TSendResult::kAllSent);
  auto server = CRecordServer::Open(conninfo, SteadyNowMs() + 5000, SteadyNowMs, error);
  ASSERT_TRUE(server) << error;

  const auto filter = [](auto set) {
    TRecordFilter f;
    set(f);
    return f;
  };
  const std::pair<const char*, TRecordFilter> cases[] = {
      {"all", {}},
      {"serial", filter([](TRecordFilter& f) { f.serial = "240312-101530-0015a"; })},
      {"part of a serial", filter([](TRecordFilter& f) { f.serialPart = "0035"; })},
      {"port", filter([](TRecordFilter& f) { f.com = 3; })},
      {"device", filter([](TRecordFilter& f) { f.device = "/dev/ttyUSB0"; })},
      {"result", filter([](TRecordFilter& f) { f.result = TRecordResult::kDone; })},
      {"since and until",
       filter([](TRecordFilter& f) {
         f.sinceMs = 1765631107000 + 86400000LL;
         f.untilMs = 1765631107000 + 3 * 86400000LL;
       })},
      {"station", filter([](TRecordFilter& f) { f.station = 7; })},
      {"signer", filter([](TRecordFilter& f) { f.signer = "line-key"; })},
      {"signer's fingerprint", filter([](TRecordFilter& f) { f.signer = "5f1e0c2a9b7d"; })},
      {"unsigned", filter([](TRecordFilter& f) { f.signer = "unsigned"; })},
      {"another station", filter([](TRecordFilter& f) { f.station = 8; })},
      {"limit", filter([](TRecordFilter& f) { f.limit = 2; })},
  };
  for (const auto& [what, f] : cases) {
    SCOPED_TRACE(what);
    std::vector<TJobRow> local, line;
    ASSERT_TRUE(record->Query(f, local, error)) << error;
    ASSERT_TRUE(server->Query(f, line, error)) << error;
    ASSERT_EQ(line.size(), local.size());
    int64_t localCount = 0, lineCount = -1;
    ASSERT_TRUE(record->Count(f, localCount, error)) << error;
    ASSERT_TRUE(server->Count(f, lineCount, error)) << error;
    EXPECT_EQ(lineCount, localCount) << "the rows matched, the limit aside";
    for (size_t i = 0; i < local.size(); ++i) {
      EXPECT_EQ(line[i].id, local[i].id);
      EXPECT_EQ(line[i].result, local[i].result);
      EXPECT_EQ(line[i].port, local[i].port);
      EXPECT_EQ(line[i].startedMs, local[i].startedMs);
      EXPECT_EQ(line[i].endedMs, local[i].endedMs);
      EXPECT_EQ(line[i].verified, local[i].verified);
      EXPECT_EQ(line[i].writer.bootId, local[i].writer.bootId);
      EXPECT_EQ(line[i].signer, local[i].signer);
      EXPECT_EQ(line[i].signerFingerprint, local[i].signerFingerprint);
    }
  }
  TRecordStats local, line;
  ASSERT_TRUE(record->Stats(std::nullopt, local, error));
  ASSERT_TRUE(server->Stats(std::nullopt, line, error)) << error;
  EXPECT_EQ(line.jobs, local.jobs);
  EXPECT_EQ(line.perResult, local.perResult);
  EXPECT_EQ(line.perFirmware, local.perFirmware);
  EXPECT_EQ(line.perPort, local.perPort);
  EXPECT_EQ(line.medianDurationMs, local.medianDurationMs);

  std::vector<TDayCounts> days;
  ASSERT_TRUE(server->Days(std::nullopt, days, error)) << error;
  ASSERT_EQ(days.size(), 6u);
  EXPECT_EQ(days[0].day, "2025-12-13");
  EXPECT_EQ(days[1].perResult, (std::vector<std::pair<std::string, int64_t>>{{"failed", 1}}));
  EXPECT_EQ(days[5].medianDurationMs, 2250);
  // The window's chart of this PC counts the record's rows as the server counts the line's.
  std::vector<TJobRow> all;
  ASSERT_TRUE(record->Query({}, all, error)) << error;
  const std::vector<TDayCounts> localDays = DayCountsOf(all);
  ASSERT_EQ(localDays.size(), days.size());
  for (size_t i = 0; i < days.size(); ++i) {
    EXPECT_EQ(localDays[i].day, days[i].day);
    EXPECT_EQ(localDays[i].perResult, days[i].perResult);
    EXPECT_EQ(localDays[i].medianDurationMs, days[i].medianDurationMs);
  }
}

// The window's sender works on a thread of its own with its own connection
// to the record: the outcome comes on a later look, a second start while one
// runs is not lost, and a server that is down is said in the window's words.
TEST_F(TRecordServerTest, TheBackgroundSenderReportsEachSendOnce) {
  auto record = Station("a");
  Write(*record, 3, "S");
  std::optional<std::string> outcome;
  {
    CBackgroundSender sender(dir / "a.sqlite", conninfo);
    sender.Start();
    Write(*record, 2, "T", 1765640000000);
    sender.Start();
    ASSERT_TRUE(WaitFor([&] { return !sender.Busy(); }, 10000));
    outcome = sender.TakeOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, "");
    EXPECT_FALSE(sender.TakeOutcome()) << "an outcome is taken once";
  }
  EXPECT_EQ(record->WaitingCount(), 0);
  EXPECT_EQ(ServerRows().size(), 5u);

  ASSERT_TRUE(gServer->Kill());
  Write(*record, 1, "U", 1765650000000);
  CBackgroundSender sender(dir / "a.sqlite", conninfo, TSendLimits{300, 500});
  sender.Start();
  ASSERT_TRUE(WaitFor([&] { return !sender.Busy(); }, 10000));
  outcome = sender.TakeOutcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "record server unreachable: 1 rows waiting");
}

// A unit's note may hold 8-bit text, and a text a NUL: the server takes them
// as UTF-8 rather than refusing the whole send.
TEST_F(TRecordServerTest, TextThatIsNotUtf8GoesAsUtf8) {
  auto record = Station("a");
  TJobRow row = Row("S", 1765631107000);
  row.note = std::string("K\xF6ln") + '\0' + "x";
  row.message = "\xE2\x82\xAC ok";
  std::string error;
  ASSERT_TRUE(record->Begin(row, error)) << error;
  ASSERT_EQ(Send(*record).result, TSendResult::kAllSent);
  EXPECT_EQ(ServerAnswer("SELECT note || '|' || message FROM rizavazi.jobs;"), "K\xC3\xB6ln\\x00x|\xE2\x82\xAC ok");
}

// A station's role that may not make the schema is told what to do; with the
// schema made by packaging/record-server.sql, a station sends and completes
// its own rows but deletes nothing, and a reader only reads.
TEST_F(TRecordServerTest, TheHandMadeSchemaKeepsStationsAndReadersToTheirRights) {
  ASSERT_EQ(gServer->Sql(database, "DO $$ BEGIN CREATE ROLE station1 LOGIN; EXCEPTION WHEN duplicate_object THEN"
                                   " NULL; END $$; DO $$ BEGIN CREATE ROLE manager LOGIN; EXCEPTION WHEN"
                                   " duplicate_object THEN NULL; END $$;"
                                   "REVOKE CREATE ON SCHEMA public FROM PUBLIC;"
                                   "REVOKE CREATE ON DATABASE " + database + " FROM PUBLIC;")
                .status,
            0);
  auto record = Station("a");
  Write(*record, 2, "S");
  const std::string station = gServer->Conninfo(database, "station1");
  TSendReport report = SendWaitingRows(*record, station, TSendLimits{5000, 500}, SteadyNowMs, clock);
  EXPECT_EQ(report.result, TSendResult::kRefused);
  EXPECT_NE(report.error.find("record-server.sql"), std::string::npos) << report.error;
  EXPECT_EQ(report.waiting, 2);

  const char* source = std::getenv("RIZAVAZI_SOURCE_DIR");
  ASSERT_TRUE(source);
  std::ifstream file(fs::path(source) / "packaging" / "record-server.sql");
  const std::string sql((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const TRun made = gServer->Sql(database, sql + "GRANT rizavazi_station TO station1; GRANT rizavazi_reader TO manager;");
  ASSERT_EQ(made.status, 0) << made.out;

  TJobRow running = Row("R", 1765631300000, TRecordResult::kRunning);
  running.writer.pid = 0;  // a writer that is gone: it goes as "interrupted"
  std::string error;
  ASSERT_TRUE(record->Begin(running, error)) << error;
  report = SendWaitingRows(*record, station, TSendLimits{5000, 500}, SteadyNowMs, clock);
  EXPECT_EQ(report.result, TSendResult::kAllSent) << report.error;
  EXPECT_EQ(report.sent, 3);
  EXPECT_EQ(ServerAnswer("SELECT result FROM rizavazi.jobs WHERE serial = 'R';"), "interrupted");

  // Completing its own unfinished row is allowed; a finished row stays as it is.
  running.result = TRecordResult::kDone;
  running.endedMs = running.startedMs + 500;
  ASSERT_TRUE(record->Finish(running, error)) << error;
  TJobRow first;
  std::vector<TJobRow> rows;
  ASSERT_TRUE(record->Query({}, rows, error));
  for (TJobRow r : rows) {
    if (r.serial != "S0") continue;
    r.message = "changed later";
    ASSERT_TRUE(record->Finish(r, error)) << error;
  }
  report = SendWaitingRows(*record, station, TSendLimits{5000, 500}, SteadyNowMs, clock);
  EXPECT_EQ(report.result, TSendResult::kAllSent) << report.error;
  EXPECT_EQ(ServerAnswer("SELECT result FROM rizavazi.jobs WHERE serial = 'R';"), "done");
  EXPECT_EQ(ServerAnswer("SELECT coalesce(message, '') FROM rizavazi.jobs WHERE serial = 'S0';"), "");

  const auto as = [&](const std::string& role, const std::string& statement) {
    return RunShell(CTestPgServer::Tool("psql") + " -X -q -v ON_ERROR_STOP=1 \"" +
                    gServer->Conninfo(database, role) + "\" -c \"" + statement + "\" 2>&1");
  };
  EXPECT_NE(as("station1", "DELETE FROM rizavazi.jobs").status, 0);
  EXPECT_EQ(as("manager", "SELECT count(*) FROM rizavazi.jobs").status, 0);
  EXPECT_NE(as("manager", "UPDATE rizavazi.jobs SET note = 'x'").status, 0);
  EXPECT_EQ(ServerAnswer("SELECT count(*) FROM rizavazi.jobs;"), "3");
}

}  // namespace
