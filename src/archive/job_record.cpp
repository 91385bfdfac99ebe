#include "archive/job_record.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
    "detail, duration_ms, bytes_out, bytes_in, retries, nacks, writer_pid, writer_start, writer_boot, verified, "
    "signer, signer_fingerprint";
constexpr int kColumnCount = 35;

namespace fs = std::filesystem;

// How long a write waits for another program's lock between two looks, and
// how long the file of kept rows may be waited for.
constexpr int kLockPollMs = 10;
constexpr int kPendingWaitMs = 200;

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS jobs ("
    " id INTEGER PRIMARY KEY,"
    " job TEXT NOT NULL, started_ms INTEGER NOT NULL, ended_ms INTEGER,"
    " host TEXT, user TEXT, station INTEGER, port TEXT, device TEXT, com INTEGER, program_version TEXT,"
    " serial TEXT, hw_key INTEGER, hw_name TEXT, processor TEXT, command_set TEXT,"
    " mark_before TEXT, mark_after TEXT, file_name TEXT, file_size INTEGER, file_sha256 TEXT, note TEXT,"
    " result TEXT NOT NULL, message TEXT, detail TEXT, duration_ms INTEGER,"
    " bytes_out INTEGER, bytes_in INTEGER, retries INTEGER, nacks INTEGER,"
    " writer_pid INTEGER, writer_start INTEGER, writer_boot TEXT, verified INTEGER);"
    "CREATE INDEX IF NOT EXISTS jobs_serial ON jobs(serial, started_ms);"
    "CREATE INDEX IF NOT EXISTS jobs_started ON jobs(started_ms);"
    "CREATE INDEX IF NOT EXISTS jobs_running ON jobs(result) WHERE result = 'running';";

// The steps from one schema version to the next, each run in the
// transaction that sets its version. A new file gets kSchema and the
// steps that change more than rows of an older file.
struct TUpgradeStep {
  int to;
  const char* sql;
};
// Version 2, canonical port names: a port given as "7", "com7" or "COM7"
// is kept as "COM7" (its number is in com), a device that is no COM number
// as its path; rows of version 1 kept the port as it was typed.
const char kCanonicalPortNames[] =
    "UPDATE jobs SET port = 'COM' || com WHERE com > 0 AND port IS NOT 'COM' || com;"
    "UPDATE jobs SET port = device WHERE com = 0 AND device <> '' AND port IS NOT device;";
// Version 3, whether a job checked what crossed the line (the read-back of
// an upload, the second read of a download): 1 checked, 0 skipped by the
// operator, NULL for rows of jobs that check nothing or rows older than it.
const char kVerifiedColumn[] = "ALTER TABLE jobs ADD COLUMN verified INTEGER;";
// Version 4, who released the firmware a job wrote (the signer's key name
// and fingerprint, NULL where no file was signed or for older rows), and
// what a line's server holds of each row: every change of a row raises its
// revision, and sent_revision is the revision the server has confirmed, so
// a row waits while the two differ. The record's own id, made once, tells
// its rows from those of every other record on the line.
const char kSignerAndLineColumns[] =
    "ALTER TABLE jobs ADD COLUMN signer TEXT;"
    "ALTER TABLE jobs ADD COLUMN signer_fingerprint TEXT;"
    "ALTER TABLE jobs ADD COLUMN revision INTEGER NOT NULL DEFAULT 1;"
    "ALTER TABLE jobs ADD COLUMN sent_revision INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX IF NOT EXISTS jobs_waiting ON jobs(id) WHERE sent_revision <> revision;"
    "CREATE TRIGGER IF NOT EXISTS jobs_changed AFTER UPDATE ON jobs"
    " WHEN NEW.revision IS OLD.revision AND NEW.sent_revision IS OLD.sent_revision"
    " BEGIN UPDATE jobs SET revision = OLD.revision + 1 WHERE id = NEW.id; END;"
    "CREATE TABLE IF NOT EXISTS record_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "INSERT OR IGNORE INTO record_meta (key, value) VALUES ('record_id', lower(hex(randomblob(16))));";
const TUpgradeStep kUpgradeSteps[] = {
    {2, kCanonicalPortNames}, {3, kVerifiedColumn}, {4, kSignerAndLineColumns}};

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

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
  bool ColumnNull(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }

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
  if (r.verified >= 0) s.Int(i++, r.verified); else sqlite3_bind_null(*s, i++);
  if (!r.signer.empty()) s.Text(i++, r.signer); else sqlite3_bind_null(*s, i++);
  if (!r.signerFingerprint.empty()) s.Text(i++, r.signerFingerprint); else sqlite3_bind_null(*s, i++);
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
  r.verified = s.ColumnNull(i) ? -1 : static_cast<int>(s.ColumnInt(i));
  ++i;
  r.signer = s.ColumnText(i++);
  r.signerFingerprint = s.ColumnText(i++);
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

// An upload's firmware in the statistics: its name, and its digest, since
// two builds may share a name.
std::string FirmwareKey(const TJobRow& r) {
  std::string key = r.fileName.empty() ? "-" : fs::path(r.fileName).filename().string();
  if (!r.fileSha256.empty()) key += " (sha256 " + r.fileSha256.substr(0, 12) + ")";
  return key;
}

// A port in the statistics, one line however rows of older programs wrote it.
std::string PortKey(const TJobRow& r) {
  if (r.com > 0) return "COM" + std::to_string(r.com);
  if (!r.device.empty()) return r.device;
  return r.port.empty() ? "-" : r.port;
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
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  const time_t seconds = timegm(&t);
  // timegm moves 2026-02-30 on to 2026-03-02; a date that moved did not exist.
  tm back{};
  if (!gmtime_r(&seconds, &back) || back.tm_year != y - 1900 || back.tm_mon != mo - 1 || back.tm_mday != d)
    return std::nullopt;
  return static_cast<int64_t>(seconds) * 1000;
}

namespace {

// A path as an SQLite URI: only what needs no escaping is left as it is.
std::string FileUri(const fs::path& path, const char* query) {
  std::string uri = "file:";
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || std::strchr("/-_.~", c)) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri + "?" + query;
}

// Whether the file's write-ahead log holds rows not yet in the file itself.
bool WalHoldsRows(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path.string() + "-wal", ec);
  return !ec && size > 0;
}

}  // namespace

CJobRecord::CJobRecord(sqlite3* db, std::filesystem::path path, const TRecordOpenOptions& options)
    : db_(db), path_(std::move(path)), options_(options), waitLeftMs_(options.busyTimeoutMs) {
  sqlite3_busy_handler(db_, &CJobRecord::WaitForLock, this);
  sqlite3_extended_result_codes(db_, 1);
  // A long query may be stopped; a write never is, once it has its lock.
  if (options_.stopRequested && options_.readOnly) {
    constexpr int kInstructionsBetweenLooks = 10000;
    sqlite3_progress_handler(
        db_, kInstructionsBetweenLooks,
        [](void* self) { return static_cast<CJobRecord*>(self)->options_.stopRequested() ? 1 : 0; }, this);
  }
}

int CJobRecord::WaitForLock(void* self, int /*count*/) {
  auto* record = static_cast<CJobRecord*>(self);
  if (record->waitLeftMs_ <= 0) return 0;
  if (record->options_.stopRequested && record->options_.stopRequested()) return 0;
  const int slice = std::min(record->waitLeftMs_, kLockPollMs);
  if (record->options_.sleep)
    record->options_.sleep(slice);
  else
    sqlite3_sleep(slice);
  record->waitLeftMs_ -= slice;
  return 1;
}

fs::path CJobRecord::PendingPath(const fs::path& record) { return record.string() + ".pending"; }

std::unique_ptr<CJobRecord> CJobRecord::Open(const std::filesystem::path& path, std::string& error,
                                             const TRecordOpenOptions& options) {
  // SQLite would open a FIFO or a device and wait in it (or read a tape).
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
    error = path.string() + " is not a regular file";
    return nullptr;
  }
  const auto opened = [&](const std::string& name, int flags) -> std::unique_ptr<CJobRecord> {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      error = ErrorOf(db, ("cannot open " + path.string()).c_str());
      sqlite3_close(db);
      return nullptr;
    }
    return std::unique_ptr<CJobRecord>(new CJobRecord(db, path, options));
  };
  if (options.readOnly) {
    auto record = opened(path.string(), SQLITE_OPEN_READONLY);
    const TOwner owner = record ? record->Owner(error) : TOwner::kUnreadable;
    if (owner == TOwner::kOurs) return record;
    if (owner == TOwner::kForeign) return nullptr;
    // Reading a record in write-ahead mode takes its shared-memory file,
    // which a user who may not write the directory (or the file of another
    // user) cannot make. With nothing waiting in its log the file alone is
    // the whole record, and is read as one that does not change.
    if (WalHoldsRows(path)) {
      error = "cannot read " + path.string() + ": its latest rows are in " + path.string() +
              "-wal, which only a user who may write " + path.parent_path().string() +
              " can read (" + error + ")";
      return nullptr;
    }
    record = opened(FileUri(path, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    if (record && record->Owner(error) == TOwner::kOurs) return record;
    return nullptr;
  }
  auto record = opened(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!record) return nullptr;
  if (options.maxPages > 0)
    Exec(record->db_, ("PRAGMA max_page_count=" + std::to_string(options.maxPages)).c_str());
  // A file or file system that is write-protected opens for reading only,
  // and every row would fail later; it is said now.
  if (sqlite3_db_readonly(record->db_, "main") == 1) {
    error = path.string() + " is read-only";
    return nullptr;
  }
  if (record->Owner(error) != TOwner::kOurs || !record->Upgrade(error)) return nullptr;
  // Rows that another run could not write wait beside the record; a lock
  // that holds them still leaves them there for the next run.
  std::string pendingError;
  record->WritePending(pendingError);
  return record;
}

// Empty (a new file, or one of no content) or holding our table: anything
// else belongs to another program and is not touched, not even its journal mode.
CJobRecord::TOwner CJobRecord::Owner(std::string& error) {
  CStatement facts(db_,
                   "SELECT (SELECT count(*) FROM sqlite_master),"
                   " (SELECT count(*) FROM pragma_table_info('jobs') WHERE name = 'writer_boot'),"
                   " (SELECT user_version FROM pragma_user_version)");
  if (!facts.Ok() || sqlite3_step(*facts) != SQLITE_ROW) {
    error = ErrorOf(db_, ("cannot read " + path_.string()).c_str());
    return TOwner::kUnreadable;
  }
  const int64_t objects = facts.ColumnInt(0), ourTable = facts.ColumnInt(1), version = facts.ColumnInt(2);
  if (ourTable > 0 || (objects == 0 && version == 0)) return TOwner::kOurs;
  error = path_.string() + " is another program's database (" + std::to_string(objects) +
          " tables and indexes, user_version " + std::to_string(version) +
          "): the production record changes nothing in it; give the record a file of its own";
  return TOwner::kForeign;
}

CJobRecord::~CJobRecord() { sqlite3_close(db_); }

bool CJobRecord::Upgrade(std::string& error) {
  // WAL lets readers go on while one writes; NORMAL sync keeps a row's
  // commit cheap and still loses no committed row when the program dies.
  if (!Exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) {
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
  // Another program may be making or upgrading the same file this moment:
  // the version is read again under the write lock.
  if (found >= 0 && found < kSchemaVersion) {
    if (!Exec(db_, "BEGIN IMMEDIATE")) {
      error = ErrorOf(db_, "schema");
      return false;
    }
    found = schemaVersion();
    std::string sql;
    if (found == 0) {
      sql = std::string(kSchema) + kSignerAndLineColumns;
    } else {
      for (const TUpgradeStep& step : kUpgradeSteps)
        if (step.to > found) sql += step.sql;
    }
    if (found >= 0 && found < kSchemaVersion) sql += "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
    if (!Exec(db_, sql.c_str()) || !Exec(db_, "COMMIT")) {
      error = ErrorOf(db_, "schema");
      Exec(db_, "ROLLBACK");
      return false;
    }
    found = schemaVersion();
  }
  if (found == kSchemaVersion) return true;
  error = found < 0 ? ErrorOf(db_, "schema version")
                    : "the record was written by a later program (schema " + std::to_string(found) + ")";
  return false;
}

bool CJobRecord::Begin(TJobRow& row, std::string& error) {
  // A completion kept earlier goes in before the next job of this program.
  std::string pendingError;
  WritePending(pendingError);
  return Insert(row, error);
}

bool CJobRecord::Insert(TJobRow& row, std::string& error) {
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
  std::string pendingError;
  WritePending(pendingError);
  if (row.id == 0) {
    if (Apply(row)) return true;
    error = ErrorOf(db_, "record");
    return false;
  }
  return Update(row, error);
}

bool CJobRecord::Update(const TJobRow& row, std::string& error) {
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

bool CJobRecord::Keep(const TJobRow& row, std::string& error) {
  TRecordOpenOptions options = options_;
  options.busyTimeoutMs = kPendingWaitMs;
  options.maxPages = 0;
  auto pending = Open(PendingPath(path_), error, options);
  if (!pending) return false;
  TJobRow kept = row;
  return pending->Insert(kept, error);
}

bool CJobRecord::ReadAll(std::vector<TJobRow>& rows) const {
  CStatement s(db_, std::string("SELECT id, ") + kColumns + " FROM jobs ORDER BY id");
  if (!s.Ok()) return false;
  rows.clear();
  int step;
  while ((step = sqlite3_step(*s)) == SQLITE_ROW) rows.push_back(ReadRow(s));
  return step == SQLITE_DONE;
}

// A kept row is found again by its writer, its start, its job and its port:
// its id was the record's, if it ever had one. Writing it twice changes
// nothing, and a kept start never undoes an end that went in meanwhile.
bool CJobRecord::Apply(const TJobRow& row) {
  CStatement find(db_,
                  "SELECT id, ended_ms FROM jobs WHERE started_ms = ?1 AND writer_pid = ?2 AND writer_start = ?3"
                  " AND writer_boot = ?4 AND job = ?5 AND port = ?6 ORDER BY id LIMIT 1");
  if (!find.Ok()) return false;
  find.Int(1, row.startedMs);
  find.Int(2, row.writer.pid);
  find.Int(3, row.writer.startTicks);
  find.Text(4, row.writer.bootId);
  find.Text(5, row.job);
  find.Text(6, row.port);
  const int step = sqlite3_step(*find);
  std::string error;
  TJobRow written = row;
  if (step == SQLITE_DONE) return Insert(written, error);
  if (step != SQLITE_ROW) return false;
  written.id = find.ColumnInt(0);
  const bool ended = sqlite3_column_type(*find, 1) != SQLITE_NULL;
  if (ended && row.endedMs == 0) return true;
  return Update(written, error);
}

bool CJobRecord::WritePending(std::string& error) {
  const fs::path file = PendingPath(path_);
  std::error_code ec;
  if (!fs::exists(file, ec)) return true;
  TRecordOpenOptions options = options_;
  options.busyTimeoutMs = std::min(waitLeftMs_, kPendingWaitMs);
  auto pending = Open(file, error, options);
  if (!pending) return false;
  // The kept rows stay locked until they are in the record: two programs
  // emptying them at once would write each twice.
  std::vector<TJobRow> rows;
  if (!Exec(pending->db_, "BEGIN IMMEDIATE") || !pending->ReadAll(rows)) {
    error = ErrorOf(pending->db_, "kept rows");
    Exec(pending->db_, "ROLLBACK");
    return false;
  }
  if (rows.empty()) {
    Exec(pending->db_, "ROLLBACK");
    return true;
  }
  bool written = Exec(db_, "BEGIN IMMEDIATE");
  for (size_t i = 0; written && i < rows.size(); ++i) written = Apply(rows[i]);
  written = written && Exec(db_, "COMMIT");
  if (!written) {
    error = ErrorOf(db_, "kept rows");
    Exec(db_, "ROLLBACK");
    Exec(pending->db_, "ROLLBACK");
    return false;
  }
  Exec(pending->db_, "DELETE FROM jobs; COMMIT;");
  return true;
}

int CJobRecord::PendingCount() const {
  const fs::path file = PendingPath(path_);
  std::error_code ec;
  if (!fs::exists(file, ec)) return 0;
  std::string error;
  TRecordOpenOptions options;
  options.readOnly = true;
  options.busyTimeoutMs = kPendingWaitMs;
  const auto pending = Open(file, error, options);
  std::vector<TJobRow> rows;
  return pending && pending->ReadAll(rows) ? static_cast<int>(rows.size()) : 0;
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
  if (filter.com)
    sql += filter.device ? " AND (com = ?2 OR device = ?6)" : " AND com = ?2";
  else if (filter.device)
    sql += " AND (device = ?6 OR port = ?6)";
  if (filter.sinceMs) sql += " AND started_ms >= ?3";
  if (filter.untilMs) sql += " AND started_ms < ?4";
  if (filter.result) sql += MayBeRunning(filter) ? " AND (result = ?5 OR result = 'running')" : " AND result = ?5";
  if (filter.serialPart) sql += " AND instr(serial, ?7) > 0";
  if (filter.signer) sql += " AND (signer = ?8 OR signer_fingerprint = ?8)";
  if (filter.station) sql += " AND station = ?9";
  return sql;
}

void BindFilter(CStatement& s, const TRecordFilter& filter) {
  if (filter.serial) s.Text(1, *filter.serial);
  if (filter.com) s.Int(2, *filter.com);
  if (filter.device) s.Text(6, *filter.device);
  if (filter.sinceMs) s.Int(3, *filter.sinceMs);
  if (filter.untilMs) s.Int(4, *filter.untilMs);
  if (filter.result) s.Text(5, RecordResultName(*filter.result));
  if (filter.serialPart) s.Text(7, *filter.serialPart);
  if (filter.signer) s.Text(8, *filter.signer);
  if (filter.station) s.Int(9, *filter.station);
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
    if (r.job == "upload") ++firmware[FirmwareKey(r)];
    ++ports[PortKey(r)];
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
  std::optional<TJobRow> last = OwnLastUpload(serial);
  std::error_code ec;
  if (!fs::exists(PendingPath(path_), ec)) return last;
  std::string error;
  TRecordOpenOptions options;
  options.readOnly = true;
  options.busyTimeoutMs = kPendingWaitMs;
  if (const auto pending = Open(PendingPath(path_), error, options)) {
    const auto kept = pending->OwnLastUpload(serial);
    if (kept && (!last || kept->startedMs > last->startedMs)) last = kept;
  }
  return last;
}

std::optional<TJobRow> CJobRecord::OwnLastUpload(const std::string& serial) const {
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

std::string CJobRecord::RecordId() const {
  CStatement s(db_, "SELECT value FROM record_meta WHERE key = 'record_id'");
  if (!s.Ok() || sqlite3_step(*s) != SQLITE_ROW) return "";
  return s.ColumnText(0);
}

bool CJobRecord::Waiting(int limit, std::vector<TWaitingRow>& rows, std::string& error) const {
  CStatement s(db_, std::string("SELECT id, ") + kColumns +
                        ", revision, signer, signer_fingerprint FROM jobs WHERE sent_revision <> revision ORDER BY id");
  if (!s.Ok()) {
    error = ErrorOf(db_, "waiting rows");
    return false;
  }
  rows.clear();
  std::map<std::string, bool> alive;  // per writer, asked once
  int step = SQLITE_DONE;
  while ((limit <= 0 || static_cast<int>(rows.size()) < limit) && (step = sqlite3_step(*s)) == SQLITE_ROW) {
    TWaitingRow waiting;
    waiting.row = ReadRow(s);
    waiting.revision = s.ColumnInt(kColumnCount + 1);
    waiting.signer = s.ColumnText(kColumnCount + 2);
    waiting.signerFingerprint = s.ColumnText(kColumnCount + 3);
    if (waiting.row.result == TRecordResult::kRunning) {
      const TWriterIdentity& w = waiting.row.writer;
      const std::string key = std::to_string(w.pid) + "/" + std::to_string(w.startTicks);
      auto it = alive.find(key);
      if (it == alive.end()) it = alive.emplace(key, WriterAlive(w)).first;
      if (it->second) continue;
      waiting.row.result = TRecordResult::kInterrupted;
    }
    rows.push_back(std::move(waiting));
  }
  if (limit > 0 && static_cast<int>(rows.size()) >= limit) return true;
  if (step != SQLITE_DONE) {
    error = ErrorOf(db_, "waiting rows");
    return false;
  }
  return true;
}

int64_t CJobRecord::WaitingCount() const {
  std::vector<TWaitingRow> rows;
  std::string error;
  return Waiting(0, rows, error) ? static_cast<int64_t>(rows.size()) : 0;
}

bool CJobRecord::MarkSent(const std::vector<std::pair<int64_t, int64_t>>& idRevisions, int64_t nowMs,
                          std::string& error) {
  if (!Exec(db_, "BEGIN IMMEDIATE")) {
    error = ErrorOf(db_, "sent rows");
    return false;
  }
  bool marked = true;
  {
    // A row marked already is left alone: an update that changed neither
    // revision would count as a change of the row and raise its revision.
    CStatement s(db_, "UPDATE jobs SET sent_revision = ?2 WHERE id = ?1 AND revision = ?2 AND sent_revision <> ?2");
    marked = s.Ok();
    for (size_t i = 0; marked && i < idRevisions.size(); ++i) {
      sqlite3_reset(*s);
      s.Int(1, idRevisions[i].first);
      s.Int(2, idRevisions[i].second);
      marked = sqlite3_step(*s) == SQLITE_DONE;
    }
    CStatement last(db_, "INSERT OR REPLACE INTO record_meta (key, value) VALUES ('last_sent_ms', ?1)");
    marked = marked && last.Ok();
    if (marked) {
      last.Text(1, std::to_string(nowMs));
      marked = sqlite3_step(*last) == SQLITE_DONE;
    }
  }
  if (!marked || !Exec(db_, "COMMIT")) {
    error = ErrorOf(db_, "sent rows");
    Exec(db_, "ROLLBACK");
    return false;
  }
  return true;
}

int64_t CJobRecord::LastSentMs() const {
  CStatement s(db_, "SELECT value FROM record_meta WHERE key = 'last_sent_ms'");
  if (!s.Ok() || sqlite3_step(*s) != SQLITE_ROW) return 0;
  return std::atoll(s.ColumnText(0).c_str());
}
