#include "archive/job_record.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

namespace {

const char* const kResultNames[] = {"running", "done", "failed", "broken off", "refused", "interrupted"};

// Every column a row has, in the order the statements bind and read them.
const char kColumns[] =
    "job, started_ms, ended_ms, host, user, station, port, device, com, program_version, serial, hw_key, hw_name, "
    "processor, command_set, mark_before, mark_after, file_name, file_size, file_sha256, note, result, message, "
    "detail, duration_ms, bytes_out, bytes_in, retries, nacks, writer_pid, writer_start, writer_boot";
constexpr int kColumnCount = 32;

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS jobs ("
    " id INTEGER PRIMARY KEY,"
    " job TEXT NOT NULL, started_ms INTEGER NOT NULL, ended_ms INTEGER,"
    " host TEXT, user TEXT, station INTEGER, port TEXT, device TEXT, com INTEGER, program_version TEXT,"
    " serial TEXT, hw_key INTEGER, hw_name TEXT, processor TEXT, command_set TEXT,"
    " mark_before TEXT, mark_after TEXT, file_name TEXT, file_size INTEGER, file_sha256 TEXT, note TEXT,"
    " result TEXT NOT NULL, message TEXT, detail TEXT, duration_ms INTEGER,"
    " bytes_out INTEGER, bytes_in INTEGER, retries INTEGER, nacks INTEGER,"
    " writer_pid INTEGER, writer_start INTEGER, writer_boot TEXT);"
    "CREATE INDEX IF NOT EXISTS jobs_serial ON jobs(serial, started_ms);"
    "CREATE INDEX IF NOT EXISTS jobs_started ON jobs(started_ms);"
    "CREATE INDEX IF NOT EXISTS jobs_running ON jobs(result) WHERE result = 'running';";

std::string ErrorOf(sqlite3* db, const char* what) {
  return std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

// A prepared statement that finalizes itself.
class CStatement {
 public:
  CStatement(sqlite3* db, const std::string& sql) { ok_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) == SQLITE_OK; }
  ~CStatement() { sqlite3_finalize(s_); }
  bool Ok() const { return ok_; }
  sqlite3_stmt* operator*() const { return s_; }
  void Text(int i, const std::string& v) { sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
  void Int(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
  std::string ColumnText(int i) const {
    const auto* t = sqlite3_column_text(s_, i);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s_, i)) : std::string();
  }
  int64_t ColumnInt(int i) const { return sqlite3_column_int64(s_, i); }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool ok_ = false;
};

void BindRow(CStatement& s, const TJobRow& r) {
  int i = 1;
  s.Text(i++, r.job);
  s.Int(i++, r.startedMs);
  if (r.endedMs) s.Int(i++, r.endedMs); else sqlite3_bind_null(*s, i++);
  s.Text(i++, r.host);
  s.Text(i++, r.user);
  s.Int(i++, r.station);
  s.Text(i++, r.port);
  s.Text(i++, r.device);
  s.Int(i++, r.com);
  s.Text(i++, r.programVersion);
  s.Text(i++, r.serial);
  s.Int(i++, r.hwKey);
  s.Text(i++, r.hwName);
  s.Text(i++, r.processor);
  s.Text(i++, r.commandSet);
  s.Text(i++, r.markBefore);
  s.Text(i++, r.markAfter);
  s.Text(i++, r.fileName);
  s.Int(i++, r.fileSize);
  s.Text(i++, r.fileSha256);
  s.Text(i++, r.note);
  s.Text(i++, RecordResultName(r.result));
  s.Text(i++, r.message);
  s.Text(i++, r.detail);
  s.Int(i++, r.durationMs);
  s.Int(i++, r.bytesOut);
  s.Int(i++, r.bytesIn);
  s.Int(i++, r.retries);
  s.Int(i++, r.nacks);
  s.Int(i++, r.writer.pid);
  s.Int(i++, r.writer.startTicks);
  s.Text(i++, r.writer.bootId);
}

// Reads the columns of kColumns that follow the id in column 0.
TJobRow ReadRow(const CStatement& s) {
  TJobRow r;
  int i = 0;
  r.id = s.ColumnInt(i++);
  r.job = s.ColumnText(i++);
  r.startedMs = s.ColumnInt(i++);
  r.endedMs = s.ColumnInt(i++);
  r.host = s.ColumnText(i++);
  r.user = s.ColumnText(i++);
  r.station = static_cast<int>(s.ColumnInt(i++));
  r.port = s.ColumnText(i++);
  r.device = s.ColumnText(i++);
  r.com = static_cast<int>(s.ColumnInt(i++));
  r.programVersion = s.ColumnText(i++);
  r.serial = s.ColumnText(i++);
  r.hwKey = static_cast<int>(s.ColumnInt(i++));
  r.hwName = s.ColumnText(i++);
  r.processor = s.ColumnText(i++);
  r.commandSet = s.ColumnText(i++);
  r.markBefore = s.ColumnText(i++);
  r.markAfter = s.ColumnText(i++);
  r.fileName = s.ColumnText(i++);
  r.fileSize = s.ColumnInt(i++);
  r.fileSha256 = s.ColumnText(i++);
  r.note = s.ColumnText(i++);
  r.result = RecordResultOfName(s.ColumnText(i++)).value_or(TRecordResult::kFailed);
  r.message = s.ColumnText(i++);
  r.detail = s.ColumnText(i++);
  r.durationMs = s.ColumnInt(i++);
  r.bytesOut = s.ColumnInt(i++);
  r.bytesIn = s.ColumnInt(i++);
  r.retries = s.ColumnInt(i++);
  r.nacks = s.ColumnInt(i++);
  r.writer.pid = static_cast<long>(s.ColumnInt(i++));
  r.writer.startTicks = s.ColumnInt(i++);
  r.writer.bootId = s.ColumnText(i++);
  return r;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Field 22 of /proc/<pid>/stat; the command name before it may hold spaces.
long long StartTicksOf(long pid) {
  const std::string stat = FirstLine("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return -1;
  }
  return std::atoll(field.c_str());
}

class CSystemWallClock : public IWallClock {
 public:
  int64_t NowMs() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

const char* RecordResultName(TRecordResult result) { return kResultNames[static_cast<int>(result)]; }

std::optional<TRecordResult> RecordResultOfName(const std::string& name) {
  for (int i = 0; i < 6; ++i)
    if (name == kResultNames[i]) return static_cast<TRecordResult>(i);
  return std::nullopt;
}

TWriterIdentity ThisProcessWriter() {
  TWriterIdentity w;
  w.pid = static_cast<long>(getpid());
  w.startTicks = StartTicksOf(w.pid);
  w.bootId = FirstLine("/proc/sys/kernel/random/boot_id");
  return w;
}

bool WriterAlive(const TWriterIdentity& writer) {
  if (writer.pid <= 0) return false;
  if (writer.bootId != FirstLine("/proc/sys/kernel/random/boot_id")) return false;
  return StartTicksOf(writer.pid) == writer.startTicks;
}

const IWallClock& SystemWallClock() {
  static const CSystemWallClock clock;
  return clock;
}

std::string UtcText(int64_t ms) {
  if (ms == 0) return "";
  const time_t seconds = static_cast<time_t>(ms / 1000);
  tm t{};
  gmtime_r(&seconds, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

std::optional<int64_t> ParseUtcText(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10) return std::nullopt;
  std::string rest = text.substr(10);
  if (!rest.empty() && rest.back() == 'Z') rest.pop_back();
  if (!rest.empty()) {
    if (rest[0] != 'T' && rest[0] != ' ') return std::nullopt;
    int n = 0;
    const int got = std::sscanf(rest.c_str() + 1, "%2d:%2d%n:%2d%n", &h, &mi, &n, &s, &n);
    if (got < 2 || static_cast<size_t>(n + 1) != rest.size()) return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<int64_t>(timegm(&t)) * 1000;
}

std::unique_ptr<CJobRecord> CJobRecord::Open(const std::filesystem::path& path, std::string& error,
                                             const TRecordOpenOptions& options) {
  sqlite3* db = nullptr;
  const int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    error = ErrorOf(db, ("cannot open " + path.string()).c_str());
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<CJobRecord> record(new CJobRecord(db));
  sqlite3_busy_timeout(db, options.busyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  if (options.maxPages > 0)
    sqlite3_exec(db, ("PRAGMA max_page_count=" + std::to_string(options.maxPages)).c_str(), nullptr, nullptr, nullptr);
  // A file or file system that is write-protected opens for reading only,
  // and every row would fail later; it is said now.
  if (!options.readOnly && sqlite3_db_readonly(db, "main") == 1) {
    error = path.string() + " is read-only";
    return nullptr;
  }
  if (!options.readOnly && !record->Upgrade(error)) return nullptr;
  return record;
}

CJobRecord::~CJobRecord() { sqlite3_close(db_); }

bool CJobRecord::Upgrade(std::string& error) {
  // WAL lets readers go on while one writes; NORMAL sync keeps a row's
  // commit cheap and still loses no committed row when the program dies.
  if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = ErrorOf(db_, "journal");
    return false;
  }
  const auto schemaVersion = [this]() -> int {
    CStatement version(db_, "PRAGMA user_version");
    if (!version.Ok() || sqlite3_step(*version) != SQLITE_ROW) return -1;
    return static_cast<int>(version.ColumnInt(0));
  };
  int found = schemaVersion();  // its statement ends here: a read left open could not become a write
  if (found == kSchemaVersion) return true;
  // Another program may be making the same file this moment: the version is
  // read again under the write lock.
  if (found >= 0 && found < kSchemaVersion) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      error = ErrorOf(db_, "schema");
      return false;
    }
    found = schemaVersion();
    // Version 0 is a new file. Later versions add their steps here, each
    // from the one before, inside the transaction that sets the version.
    if (found == 0) {
      const std::string sql = std::string(kSchema) + "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
      if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = ErrorOf(db_, "schema");
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
      }
      found = kSchemaVersion;
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      error = ErrorOf(db_, "schema");
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
  }
  if (found == kSchemaVersion) return true;
  error = found < 0 ? ErrorOf(db_, "schema version")
                    : "the record was written by a later program (schema " + std::to_string(found) + ")";
  return false;
}

bool CJobRecord::Begin(TJobRow& row, std::string& error) {
  std::string marks;
  for (int i = 0; i < kColumnCount; ++i) marks += i ? ",?" : "?";
  CStatement s(db_, std::string("INSERT INTO jobs (") + kColumns + ") VALUES (" + marks + ")");
  if (!s.Ok()) {
    error = ErrorOf(db_, "record");
    return false;
  }
  BindRow(s, row);
  if (sqlite3_step(*s) != SQLITE_DONE) {
    error = ErrorOf(db_, "record");
    return false;
  }
  row.id = sqlite3_last_insert_rowid(db_);
  return true;
}

bool CJobRecord::Finish(const TJobRow& row, std::string& error) {
  std::string sets;
  std::istringstream names(kColumns);
  std::string name;
  int n = 0;
  while (std::getline(names, name, ',')) {
    name.erase(0, name.find_first_not_of(' '));
    sets += (n++ ? ", " : "") + name + "=?";
  }
  CStatement s(db_, "UPDATE jobs SET " + sets + " WHERE id=?");
  if (!s.Ok()) {
    error = ErrorOf(db_, "record");
    return false;
  }
  BindRow(s, row);
  s.Int(kColumnCount + 1, row.id);
  if (sqlite3_step(*s) != SQLITE_DONE) {
    error = ErrorOf(db_, "record");
    return false;
  }
  return true;
}

namespace {

// A "running" row may read "interrupted": both are fetched for those two.
bool MayBeRunning(const TRecordFilter& filter) {
  return filter.result &&
         (*filter.result == TRecordResult::kInterrupted || *filter.result == TRecordResult::kRunning);
}

std::string FilterSql(const TRecordFilter& filter) {
  std::string sql = " WHERE 1";
  if (filter.serial) sql += " AND serial = ?1";
  if (filter.port) sql += " AND port = ?2";
  if (filter.sinceMs) sql += " AND started_ms >= ?3";
  if (filter.untilMs) sql += " AND started_ms < ?4";
  if (filter.result) sql += MayBeRunning(filter) ? " AND (result = ?5 OR result = 'running')" : " AND result = ?5";
  if (filter.serialPart) sql += " AND instr(serial, ?6) > 0";
  return sql;
}

void BindFilter(CStatement& s, const TRecordFilter& filter) {
  if (filter.serial) s.Text(1, *filter.serial);
  if (filter.port) s.Text(2, *filter.port);
  if (filter.sinceMs) s.Int(3, *filter.sinceMs);
  if (filter.untilMs) s.Int(4, *filter.untilMs);
  if (filter.result) s.Text(5, RecordResultName(*filter.result));
  if (filter.serialPart) s.Text(6, *filter.serialPart);
}

}  // namespace

bool CJobRecord::Count(const TRecordFilter& filter, int64_t& count, std::string& error) const {
  if (MayBeRunning(filter)) {
    // Whether a running row is still running is asked of its writer, row by row.
    TRecordFilter all = filter;
    all.limit = 0;
    std::vector<TJobRow> rows;
    if (!Query(all, rows, error)) return false;
    count = static_cast<int64_t>(rows.size());
    return true;
  }
  CStatement s(db_, "SELECT COUNT(*) FROM jobs" + FilterSql(filter));
  if (!s.Ok()) {
    error = ErrorOf(db_, "query");
    return false;
  }
  BindFilter(s, filter);
  if (sqlite3_step(*s) != SQLITE_ROW) {
    error = ErrorOf(db_, "query");
    return false;
  }
  count = s.ColumnInt(0);
  return true;
}

bool CJobRecord::Query(const TRecordFilter& filter, std::vector<TJobRow>& rows, std::string& error) const {
  const std::string sql =
      std::string("SELECT id, ") + kColumns + " FROM jobs" + FilterSql(filter) + " ORDER BY started_ms DESC, id DESC";
  CStatement s(db_, sql);
  if (!s.Ok()) {
    error = ErrorOf(db_, "query");
    return false;
  }
  BindFilter(s, filter);
  rows.clear();
  std::map<std::string, bool> alive;  // per writer, asked once
  int step;
  while ((step = sqlite3_step(*s)) == SQLITE_ROW) {
    TJobRow row = ReadRow(s);
    if (row.result == TRecordResult::kRunning) {
      const std::string key = std::to_string(row.writer.pid) + "/" + std::to_string(row.writer.startTicks);
      auto it = alive.find(key);
      if (it == alive.end()) it = alive.emplace(key, WriterAlive(row.writer)).first;
      if (!it->second) row.result = TRecordResult::kInterrupted;
    }
    if (filter.result && row.result != *filter.result) continue;
    rows.push_back(std::move(row));
    if (filter.limit > 0 && static_cast<int>(rows.size()) >= filter.limit) break;
  }
  if (step != SQLITE_ROW && step != SQLITE_DONE) {
    error = ErrorOf(db_, "query");
    return false;
  }
  return true;
}

bool CJobRecord::Stats(std::optional<int64_t> sinceMs, TRecordStats& stats, std::string& error) const {
  TRecordFilter filter;
  filter.sinceMs = sinceMs;
  std::vector<TJobRow> rows;
  if (!Query(filter, rows, error)) return false;
  std::map<std::string, int64_t> results, firmware, ports;
  std::vector<int64_t> durations;
  for (const TJobRow& r : rows) {
    ++results[RecordResultName(r.result)];
    if (r.job == "upload") ++firmware[r.fileName.empty() ? "-" : std::filesystem::path(r.fileName).filename().string()];
    ++ports[r.port.empty() ? "-" : r.port];
    if (r.endedMs) durations.push_back(r.durationMs);
  }
  const auto sorted = [](const std::map<std::string, int64_t>& counts) {
    std::vector<std::pair<std::string, int64_t>> v(counts.begin(), counts.end());
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return v;
  };
  stats.jobs = static_cast<int64_t>(rows.size());
  stats.perResult = sorted(results);
  stats.perFirmware = sorted(firmware);
  stats.perPort = sorted(ports);
  stats.medianDurationMs = -1;
  if (!durations.empty()) {
    std::sort(durations.begin(), durations.end());
    const size_t n = durations.size();
    stats.medianDurationMs = n % 2 ? durations[n / 2] : (durations[n / 2 - 1] + durations[n / 2]) / 2;
  }
  return true;
}

std::optional<TJobRow> CJobRecord::LastUpload(const std::string& serial) const {
  if (serial.empty()) return std::nullopt;
  CStatement s(db_, std::string("SELECT id, ") + kColumns +
                        " FROM jobs WHERE serial = ?1 AND job = 'upload' AND result = 'done'"
                        " ORDER BY started_ms DESC, id DESC LIMIT 1");
  if (!s.Ok()) return std::nullopt;
  s.Text(1, serial);
  if (sqlite3_step(*s) != SQLITE_ROW) return std::nullopt;
  return ReadRow(s);
}

int CJobRecord::SweepInterrupted() {
  std::vector<int64_t> gone;
  {
    CStatement s(db_, std::string("SELECT id, ") + kColumns + " FROM jobs WHERE result = 'running'");
    if (!s.Ok()) return 0;
    while (sqlite3_step(*s) == SQLITE_ROW) {
      const TJobRow row = ReadRow(s);
      if (!WriterAlive(row.writer)) gone.push_back(row.id);
    }
  }
  int swept = 0;
  for (const int64_t id : gone) {
    CStatement u(db_, "UPDATE jobs SET result = 'interrupted' WHERE id = ?1 AND result = 'running'");
    if (!u.Ok()) break;
    u.Int(1, id);
    if (sqlite3_step(*u) == SQLITE_DONE) swept += sqlite3_changes(db_);
  }
  return swept;
}
