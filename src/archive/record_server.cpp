/*
 * Speaks the line's PostgreSQL schema. It builds the multi-row upsert a station sends, the SELECTs
 * behind history, counts, stats and per-day questions, and the transaction that makes or upgrades
 * the schema. kServerColumns is the one list that SendSql and RowColumns walk, so AddRowParams'
 * bind order and RowOf's reads must follow it in step. Send relies on Connect leaving the schema
 * unchecked: it calls Upgrade only when the server's refusal says a schema, table or column is
 * missing, then retries the same statement once. History questions each run under their own
 * kQueryMs deadline, while Send and Upgrade use the caller's.
 */
#include "archive/record_server.h"

#include <map>

#include "archive/record_text.h"

namespace {

// The columns a station sends, after record_id, row_id and revision, in the
// order Send binds them, each with the type its text is read as.
struct TServerColumn {
  const char* name;
  const char* type;
};
// A change here changes the SQL of both Send and Query, while AddRowParams, RowOf and kSchemaV1
// name the same columns by hand in this order and must change with it.
const TServerColumn kServerColumns[] = {
    {"job", "text"},          {"started_ms", "bigint"},     {"ended_ms", "bigint"},     {"host", "text"},
    {"\"user\"", "text"},     {"station", "integer"},       {"port", "text"},           {"device", "text"},
    {"com", "integer"},       {"program_version", "text"},  {"serial", "text"},         {"hw_key", "integer"},
    {"hw_name", "text"},      {"processor", "text"},        {"command_set", "text"},    {"mark_before", "text"},
    {"mark_after", "text"},   {"file_name", "text"},        {"file_size", "bigint"},    {"file_sha256", "text"},
    {"note", "text"},         {"result", "text"},           {"message", "text"},        {"detail", "text"},
    {"duration_ms", "bigint"}, {"bytes_out", "bigint"},     {"bytes_in", "bigint"},     {"retries", "bigint"},
    {"nacks", "bigint"},      {"writer_pid", "bigint"},     {"writer_start", "bigint"}, {"writer_boot", "text"},
    {"verified", "integer"},  {"signer", "text"},           {"signer_fingerprint", "text"},
};
constexpr int kKeyColumns = 3;  // record_id, row_id, revision
// 3 + 35 = 38 parameters per row; Send reserves that many for each row, so a batch of 500 binds
// 19000.
constexpr int kSentColumns = kKeyColumns + static_cast<int>(sizeof kServerColumns / sizeof kServerColumns[0]);

// Schema version 1: the rows of every record of the line. sent_by is the
// role that first stored a row: only it may complete the row later.
const char kSchemaV1[] =
    "CREATE TABLE IF NOT EXISTS rizavazi.jobs ("
    " record_id text NOT NULL, row_id bigint NOT NULL, revision bigint NOT NULL,"
    " sent_by text NOT NULL DEFAULT current_user, received_at timestamptz NOT NULL DEFAULT now(),"
    " job text NOT NULL, started_ms bigint NOT NULL, ended_ms bigint, host text, \"user\" text, station integer,"
    " port text, device text, com integer, program_version text, serial text, hw_key integer, hw_name text,"
    " processor text, command_set text, mark_before text, mark_after text, file_name text, file_size bigint,"
    " file_sha256 text, note text, result text NOT NULL, message text, detail text, duration_ms bigint,"
    " bytes_out bigint, bytes_in bigint, retries bigint, nacks bigint, writer_pid bigint, writer_start bigint,"
    " writer_boot text, verified integer, signer text, signer_fingerprint text,"
    " PRIMARY KEY (record_id, row_id));"
    "CREATE INDEX IF NOT EXISTS jobs_serial ON rizavazi.jobs (serial, started_ms);"
    "CREATE INDEX IF NOT EXISTS jobs_started ON rizavazi.jobs (started_ms);";
// A step brings the schema to version `to`; Upgrade appends, in list order, every step whose `to`
// is above the version it finds.
struct TServerStep {
  int to;
  const char* sql;
};
const TServerStep kServerSteps[] = {{1, kSchemaV1}};

// Any number: every program that makes or upgrades the schema takes this lock first.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7366871130)";

// "42501" insufficient privilege.
bool NotAllowed(const std::string& state) { return state == "42501"; }
// "3F000" no such schema, "42P01" no such table, "42703" no such column: a
// new server, or one whose schema is older than this program's.
bool SchemaLacking(const std::string& state) { return state == "3F000" || state == "42P01" || state == "42703"; }

// Prints decimal digits, so a number passed on to SendSql's NULLIF is never empty.
std::string Number(int64_t v) { return std::to_string(v); }

// The columns of a row in the order of TJobRow, "user" quoted.
std::string RowColumns() {
  // row_id first, then the first kSentColumns - kKeyColumns = 35 names, which is every entry of
  // kServerColumns. record_id and revision are left out, so RowOf finds row_id at column 0 and the
  // 35 values after it.
  std::string columns = "row_id";
  for (int i = 0; i < kSentColumns - kKeyColumns; ++i) columns += std::string(", ") + kServerColumns[i].name;
  return columns;
}

// Reads row `i` of a Query result in RowColumns' order, with `c` walking the columns, so a column
// added to kServerColumns needs its read here at the same place.
TJobRow RowOf(const CPgResult& r, int i) {
  TJobRow row;
  int c = 0;
  row.id = r.Int(i, c++);
  row.job = r.Text(i, c++);
  row.startedMs = r.Int(i, c++);
  row.endedMs = r.Int(i, c++);
  row.host = r.Text(i, c++);
  row.user = r.Text(i, c++);
  row.station = static_cast<int>(r.Int(i, c++));
  row.port = r.Text(i, c++);
  row.device = r.Text(i, c++);
  row.com = static_cast<int>(r.Int(i, c++));
  row.programVersion = r.Text(i, c++);
  row.serial = r.Text(i, c++);
  row.hwKey = static_cast<int>(r.Int(i, c++));
  row.hwName = r.Text(i, c++);
  row.processor = r.Text(i, c++);
  row.commandSet = r.Text(i, c++);
  row.markBefore = r.Text(i, c++);
  row.markAfter = r.Text(i, c++);
  row.fileName = r.Text(i, c++);
  row.fileSize = r.Int(i, c++);
  row.fileSha256 = r.Text(i, c++);
  row.note = r.Text(i, c++);
  // A result name this program does not know reads as kFailed.
  row.result = RecordResultOfName(r.Text(i, c++)).value_or(TRecordResult::kFailed);
  row.message = r.Text(i, c++);
  row.detail = r.Text(i, c++);
  row.durationMs = r.Int(i, c++);
  row.bytesOut = r.Int(i, c++);
  row.bytesIn = r.Int(i, c++);
  row.retries = r.Int(i, c++);
  row.nacks = r.Int(i, c++);
  row.writer.pid = static_cast<long>(r.Int(i, c++));
  row.writer.startTicks = r.Int(i, c++);
  row.writer.bootId = r.Text(i, c++);
  // A NULL verified reads as -1, the value AddRowParams sends as empty text and so as NULL. `c` is
  // advanced on its own line because this column is read twice.
  row.verified = r.Null(i, c) ? -1 : static_cast<int>(r.Int(i, c));
  ++c;
  row.signer = r.Text(i, c++);
  row.signerFingerprint = r.Text(i, c++);
  return row;
}

// Appends one row's 38 parameters in SendSql's order: the three key values as they are, then every
// column through ServerText. An endedMs of 0 and a negative verified become empty text, which
// SendSql's NULLIF turns into NULL. The signer and its fingerprint come from the waiting row `w`,
// not from its TJobRow.
void AddRowParams(const TWaitingRow& w, const std::string& recordId, std::vector<std::string>& p) {
  const TJobRow& r = w.row;
  p.push_back(recordId);
  p.push_back(Number(r.id));
  p.push_back(Number(w.revision));
  const std::string texts[] = {
      r.job, Number(r.startedMs), r.endedMs ? Number(r.endedMs) : "", r.host, r.user, Number(r.station), r.port,
      r.device, Number(r.com), r.programVersion, r.serial, Number(r.hwKey), r.hwName, r.processor, r.commandSet,
      r.markBefore, r.markAfter, r.fileName, Number(r.fileSize), r.fileSha256, r.note, RecordResultName(r.result),
      r.message, r.detail, Number(r.durationMs), Number(r.bytesOut), Number(r.bytesIn), Number(r.retries),
      Number(r.nacks), Number(r.writer.pid), Number(r.writer.startTicks), r.writer.bootId,
      r.verified < 0 ? "" : Number(r.verified), w.signer, w.signerFingerprint};
  for (const std::string& t : texts) p.push_back(ServerText(t));
}

// The statement that stores `rows` rows.
std::string SendSql(size_t rows) {
  std::string columns = "record_id, row_id, revision";
  // Every sent column is overwritten on conflict, along with the revision and the time of receipt.
  std::string updates = "revision = EXCLUDED.revision, received_at = now()";
  for (const TServerColumn& c : kServerColumns) {
    columns += std::string(", ") + c.name;
    updates += std::string(", ") + c.name + " = EXCLUDED." + c.name;
  }
  std::string values;
  // `n` counts parameters across all rows. With 2 rows the first binds $1..$38 and the second
  // $39..$76, each as ($1::text, $2::bigint, $3::bigint, NULLIF($4, '')::text, ...).
  int n = 0;
  for (size_t row = 0; row < rows; ++row) {
    values += row ? ",(" : "(";
    values += "$" + std::to_string(n + 1) + "::text, $" + std::to_string(n + 2) + "::bigint, $" +
              std::to_string(n + 3) + "::bigint";
    n += kKeyColumns;
    for (const TServerColumn& c : kServerColumns) {
      const std::string param = "$" + std::to_string(++n);
      // Empty is NULL for the columns that may be unknown; a number is never empty.
      values += std::string(", NULLIF(") + param + ", '')::" + c.type;
    }
    values += ")";
  }
  // The conflict update applies only when the incoming revision is later, the stored row is still
  // 'running' or 'interrupted', and the connecting role is the one that first stored it (sent_by
  // defaults to current_user on insert). Otherwise the stored row stays and the statement still
  // succeeds, which is how a row sent twice is stored once.
  return "INSERT INTO rizavazi.jobs (" + columns + ") VALUES " + values +
         " ON CONFLICT (record_id, row_id) DO UPDATE SET " + updates +
         " WHERE rizavazi.jobs.revision < EXCLUDED.revision AND rizavazi.jobs.result IN ('running', 'interrupted')"
         " AND rizavazi.jobs.sent_by = current_user";
}

// The filter as SQL on the server, its values appended to `params`.
std::string ServerFilterSql(const TRecordFilter& f, std::vector<std::string>& params) {
  // Starting from WHERE true lets every condition be appended as AND, and an empty filter matches
  // everything.
  std::string sql = " WHERE true";
  // Each value gets the next placeholder, counted from whatever `params` already holds, so values
  // are bound and never spliced into the SQL text.
  const auto param = [&](const std::string& value) {
    params.push_back(value);
    return "$" + std::to_string(params.size());
  };
  if (f.serial) sql += " AND serial = " + param(*f.serial);
  // With both a COM number and a device, a row that matches either one passes.
  if (f.com && f.device) {
    const std::string com = param(Number(*f.com)), device = param(*f.device);
    sql += " AND (com = " + com + "::integer OR device = " + device + ")";
  } else if (f.com) {
    sql += " AND com = " + param(Number(*f.com)) + "::integer";
  } else if (f.device) {
    // A device alone matches the device column or the port column, using one parameter twice.
    const std::string device = param(*f.device);
    sql += " AND (device = " + device + " OR port = " + device + ")";
  }
  if (f.sinceMs) sql += " AND started_ms >= " + param(Number(*f.sinceMs)) + "::bigint";
  if (f.untilMs) sql += " AND started_ms < " + param(Number(*f.untilMs)) + "::bigint";
  if (f.result) sql += " AND result = " + param(RecordResultName(*f.result));
  // strpos > 0 is a plain substring match, with none of LIKE's wildcards.
  if (f.serialPart) sql += " AND strpos(serial, " + param(*f.serialPart) + ") > 0";
  if (f.station) sql += " AND station = " + param(Number(*f.station)) + "::integer";
  if (f.signer) {
    const std::string signer = param(*f.signer);
    sql += " AND (signer = " + signer + " OR signer_fingerprint = " + signer + ")";
  }
  return sql;
}

// Groups uploads by the last part of the file's path ('-' when there is none), followed by the
// first 12 characters of its SHA-256 when known; /x/fw.bin gives 'fw.bin (sha256 ' plus those 12
// and ')'.
const char kFirmwareKey[] =
    "coalesce(nullif(regexp_replace(coalesce(file_name, ''), '^.*/', ''), ''), '-') ||"
    " CASE WHEN coalesce(file_sha256, '') <> '' THEN ' (sha256 ' || left(file_sha256, 12) || ')' ELSE '' END";
// A positive COM number wins as 'COM3' and the like, then the device, then the port, else '-'.
const char kPortKey[] =
    "CASE WHEN com > 0 THEN 'COM' || com WHEN coalesce(device, '') <> '' THEN device"
    " WHEN coalesce(port, '') <> '' THEN port ELSE '-' END";
// Median duration of ended jobs only, floored to whole milliseconds; NULL when none ended, which
// the callers read as -1.
const char kMedian[] =
    "floor(percentile_cont(0.5) WITHIN GROUP (ORDER BY duration_ms) FILTER (WHERE ended_ms IS NOT NULL))";

}  // namespace

// Walks the bytes: ASCII passes through, and a valid UTF-8 sequence (as Utf8SequenceLength
// measures it) is copied whole. Any other byte from 0x80 to 0xFF is re-encoded as the two-byte
// UTF-8 form of that Latin-1 code point. For example, a lone 0xE9 becomes 0xC3 0xA9.
std::string ServerText(const std::string& text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = bytes[i];
    size_t n = 1;
    // A NUL becomes the four plain characters \x00.
    if (c == 0) {
      out += "\\x00";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((n = Utf8SequenceLength(bytes + i, text.size() - i)) > 0) {
      out.append(text, i, n);
    } else {
      // Utf8SequenceLength gave 0, so `n` is reset to move on by one byte.
      n = 1;
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    i += n;
  }
  return out;
}

// Connect followed at once by Upgrade. `schemaRefused` is cleared first, so a failed connect
// leaves it false.
std::unique_ptr<CRecordServer> CRecordServer::Open(const std::string& conninfo, int64_t deadlineMs, TMonotonicMs now,
                                                   std::string& error, bool* schemaRefused) {
  if (schemaRefused) *schemaRefused = false;
  auto server = Connect(conninfo, deadlineMs, std::move(now), error);
  if (!server || !server->Upgrade(deadlineMs, error, schemaRefused)) return nullptr;
  return server;
}

std::unique_ptr<CRecordServer> CRecordServer::Connect(const std::string& conninfo, int64_t deadlineMs,
                                                      TMonotonicMs now, std::string& error) {
  auto connection = CPgConnection::Connect(conninfo, deadlineMs, now, error);
  if (!connection) return nullptr;
  // The server keeps `now` for Run's per-question deadlines.
  return std::unique_ptr<CRecordServer>(new CRecordServer(std::move(connection), std::move(now)));
}

// A plain query first asks whether the schema is already at kSchemaVersion or later. Only when it
// is not does one transaction take kSchemaLock, make the schema and the version table, and read
// the version found. It then appends every step above that version plus the new version row, and
// commits.
bool CRecordServer::Upgrade(int64_t deadlineMs, std::string& error, bool* schemaRefused) {
  CPgResult version;
  if (connection_->Exec("SELECT max(version) FROM rizavazi.schema_version", {}, deadlineMs, &version, error) ==
          TPgOutcome::kOk &&
      version.Rows() == 1 && version.Int(0, 0) >= kSchemaVersion) {
    return true;
  }
  // When the check failed and the connection can no longer be used, nothing more is tried. A check
  // refused because the table is missing goes on to make it.
  if (!connection_->Usable()) return false;
  // No schema yet, or an older one: made in one transaction, under a lock
  // that makes a second station wait and then find it made.
  std::string sql = std::string("BEGIN; ") + kSchemaLock +
                    "; CREATE SCHEMA IF NOT EXISTS rizavazi;"
                    " CREATE TABLE IF NOT EXISTS rizavazi.schema_version (version integer NOT NULL);";
  CPgResult found;
  TPgOutcome outcome =
      connection_->Exec(sql + " SELECT coalesce(max(version), 0) FROM rizavazi.schema_version", {}, deadlineMs, &found,
                        error);
  // For a new server `from` is 0, so kSchemaV1 runs and the version table is left holding the
  // single row 1.
  int64_t from = outcome == TPgOutcome::kOk ? found.Int(0, 0) : 0;
  if (outcome == TPgOutcome::kOk && from < kSchemaVersion) {
    std::string steps;
    for (const TServerStep& step : kServerSteps)
      if (step.to > from) steps += step.sql;
    steps += "DELETE FROM rizavazi.schema_version; INSERT INTO rizavazi.schema_version VALUES (" +
             std::to_string(kSchemaVersion) + ");";
    outcome = connection_->Exec(steps, {}, deadlineMs, nullptr, error);
  }
  // COMMIT runs only when every earlier statement succeeded.
  if (outcome == TPgOutcome::kOk) outcome = connection_->Exec("COMMIT", {}, deadlineMs, nullptr, error);
  if (outcome == TPgOutcome::kOk) return true;
  // Only a refused transaction is rolled back. A privilege refusal also sets `schemaRefused` and
  // rewrites `error` to name the missing right.
  if (outcome == TPgOutcome::kRefused) {
    if (NotAllowed(connection_->LastState())) {
      if (schemaRefused) *schemaRefused = true;
      error = "the server holds no record schema of this program's version (" + std::to_string(kSchemaVersion) +
              ") and this role may not make it: " + error + " (packaging/record-server.sql makes it by hand)";
    }
    // The rollback's own error is dropped, so `error` keeps the first reason.
    std::string ignored;
    connection_->Exec("ROLLBACK", {}, deadlineMs, nullptr, ignored);
  }
  return false;
}

TPgOutcome CRecordServer::Send(const std::string& recordId, const std::vector<TWaitingRow>& rows, int64_t deadlineMs,
                               std::string& error) {
  // An empty batch succeeds without touching the server.
  if (rows.empty()) return TPgOutcome::kOk;
  std::vector<std::string> params;
  params.reserve(rows.size() * kSentColumns);
  for (const TWaitingRow& row : rows) AddRowParams(row, recordId, params);
  const std::string sql = SendSql(rows.size());
  const TPgOutcome sent = connection_->Exec(sql, params, deadlineMs, nullptr, error);
  // Only a refusal whose state says a schema, table or column is missing leads to Upgrade and one
  // retry with the same SQL and parameters; any other outcome is returned as it is.
  if (sent != TPgOutcome::kRefused || !SchemaLacking(connection_->LastState())) return sent;
  // The statement changed nothing; it goes again once the schema is this program's.
  if (!Upgrade(deadlineMs, error, nullptr)) return connection_->Usable() ? TPgOutcome::kRefused : TPgOutcome::kLost;
  return connection_->Exec(sql, params, deadlineMs, nullptr, error);
}

bool CRecordServer::Run(const std::string& sql, const std::vector<std::string>& params, CPgResult& result,
                        std::string& error) {
  // Each question gets a fresh deadline kQueryMs from now, not the caller's.
  return connection_->Exec(sql, params, now_() + kQueryMs, &result, error) == TPgOutcome::kOk;
}

bool CRecordServer::Query(const TRecordFilter& filter, std::vector<TJobRow>& rows, std::string& error) {
  std::vector<std::string> params;
  // Newest first, with ties broken on record_id and then row_id so rows started in the same
  // millisecond keep a fixed order. A limit of 0 or less means no limit.
  std::string sql = "SELECT " + RowColumns() + " FROM rizavazi.jobs" + ServerFilterSql(filter, params) +
                    " ORDER BY started_ms DESC, record_id DESC, row_id DESC";
  if (filter.limit > 0) sql += " LIMIT " + std::to_string(filter.limit);
  CPgResult result;
  if (!Run(sql, params, result, error)) return false;
  // `rows` is cleared only after the query succeeded, so a failure leaves the caller's rows as
  // they were.
  rows.clear();
  rows.reserve(static_cast<size_t>(result.Rows()));
  for (int i = 0; i < result.Rows(); ++i) rows.push_back(RowOf(result, i));
  return true;
}

bool CRecordServer::Count(const TRecordFilter& filter, int64_t& count, std::string& error) {
  std::vector<std::string> params;
  CPgResult result;
  // The same filter SQL as Query, with no ORDER BY or LIMIT, so filter.limit plays no part.
  if (!Run("SELECT count(*) FROM rizavazi.jobs" + ServerFilterSql(filter, params), params, result, error)) return false;
  count = result.Int(0, 0);
  return true;
}

bool CRecordServer::Stats(std::optional<int64_t> sinceMs, TRecordStats& stats, std::string& error) {
  // Only sinceMs filters. One totals query is followed by three grouped counts, all sharing
  // `where` and `params`.
  TRecordFilter filter;
  filter.sinceMs = sinceMs;
  std::vector<std::string> params;
  const std::string where = ServerFilterSql(filter, params);
  const auto counts = [&](const std::string& key, const std::string& only,
                          std::vector<std::pair<std::string, int64_t>>& out) {
    CPgResult r;
    // Most first, then by name in bytes, as the local record sorts them.
    if (!Run("SELECT k, n FROM (SELECT " + key + " AS k, count(*) AS n FROM rizavazi.jobs" + where + only +
                 " GROUP BY 1) AS c ORDER BY n DESC, k COLLATE \"C\"",
             params, r, error))
      return false;
    out.clear();
    for (int i = 0; i < r.Rows(); ++i) out.emplace_back(r.Text(i, 0), r.Int(i, 1));
    return true;
  };
  CPgResult totals;
  if (!Run(std::string("SELECT count(*), ") + kMedian + " FROM rizavazi.jobs" + where, params, totals, error))
    return false;
  stats.jobs = totals.Int(0, 0);
  // -1 when no job in range has ended.
  stats.medianDurationMs = totals.Null(0, 1) ? -1 : totals.Int(0, 1);
  // The && chain stops at the first failed count, leaving the later lists as they were.
  return counts("result", "", stats.perResult) && counts(kFirmwareKey, " AND job = 'upload'", stats.perFirmware) &&
         counts(kPortKey, "", stats.perPort);
}

// Two queries grouped by the UTC day of started_ms, with integer division dropping the
// milliseconds: one counts jobs per day and result, the other takes each day's median.
bool CRecordServer::Days(std::optional<int64_t> sinceMs, std::vector<TDayCounts>& days, std::string& error) {
  TRecordFilter filter;
  filter.sinceMs = sinceMs;
  std::vector<std::string> params;
  const std::string from = " FROM rizavazi.jobs" + ServerFilterSql(filter, params);
  const std::string day = "to_char(to_timestamp(started_ms / 1000) AT TIME ZONE 'UTC', 'YYYY-MM-DD') AS d";
  CPgResult counts, medians;
  if (!Run("SELECT " + day + ", result, count(*)" + from + " GROUP BY d, result ORDER BY d, result", params, counts,
           error) ||
      !Run("SELECT " + day + ", " + kMedian + from + " GROUP BY d ORDER BY d", params, medians, error))
    return false;
  days.clear();
  // The counts come ordered by day, so a new day starts whenever the day text changes. Rows
  // (D1,a,3), (D1,b,1), (D2,a,2) give D1 with two counts and D2 with one.
  for (int i = 0; i < counts.Rows(); ++i) {
    // medianDurationMs starts at -1 and stays there when the day's median is NULL.
    if (days.empty() || days.back().day != counts.Text(i, 0)) days.push_back(TDayCounts{counts.Text(i, 0), {}, -1});
    days.back().perResult.emplace_back(counts.Text(i, 1), counts.Int(i, 2));
  }
  // Both lists hold the same days in the same order.
  for (int i = 0; i < medians.Rows() && i < static_cast<int>(days.size()); ++i)
    if (!medians.Null(i, 1)) days[static_cast<size_t>(i)].medianDurationMs = medians.Int(i, 1);
  return true;
}
