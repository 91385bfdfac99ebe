#pragma once
// The line's server as the stations see it: a PostgreSQL database that holds
// the rows of every station's record, each row once, known by the id of the
// record it came from and its id there. A station writes a row again only
// when it holds a later revision of it, and never one the server holds as
// finished (a finished row is the line's history; a "running" or
// "interrupted" one may still be completed by its station). The schema is
// made when the role may, on opening or by the first send that finds it
// missing, and brought to this program's version step by step like the
// local record's.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/job_record.h"
#include "archive/pg_connection.h"

// One day of the line's (or the record's) jobs, for the chart.
struct TDayCounts {
  std::string day;  // "2026-12-13" (UTC)
  std::vector<std::pair<std::string, int64_t>> perResult;
  int64_t medianDurationMs = -1;
};

class CRecordServer {
 public:
  // Connects before the deadline and makes sure the schema is this
  // program's; null with `error` set (no password in it) when it cannot.
  // `schemaRefused` is set when the server was reached but holds no schema
  // this role may use.
  static std::unique_ptr<CRecordServer> Open(const std::string& conninfo, int64_t deadlineMs, TMonotonicMs now,
                                             std::string& error, bool* schemaRefused = nullptr);
  // Connects before the deadline and leaves the schema to the first Send:
  // a station's send after each job saves the round trip of the check.
  static std::unique_ptr<CRecordServer> Connect(const std::string& conninfo, int64_t deadlineMs, TMonotonicMs now,
                                                std::string& error);

  // Stores the rows of record `recordId` (each at most once, a later
  // revision over an earlier one of an unfinished row) in one statement;
  // a server without this program's schema is given it first, when the
  // role may (kRefused with the reason when it may not).
  TPgOutcome Send(const std::string& recordId, const std::vector<TWaitingRow>& rows, int64_t deadlineMs,
                  std::string& error);

  // As the local record's, newest first, over every station of the line.
  bool Query(const TRecordFilter& filter, std::vector<TJobRow>& rows, std::string& error);
  // How many rows `filter` matches, its limit aside.
  bool Count(const TRecordFilter& filter, int64_t& count, std::string& error);
  bool Stats(std::optional<int64_t> sinceMs, TRecordStats& stats, std::string& error);
  // Jobs per day by result and the day's median job time, oldest day first.
  bool Days(std::optional<int64_t> sinceMs, std::vector<TDayCounts>& days, std::string& error);

  // 1: the first.
  static constexpr int kSchemaVersion = 1;
  // How long a question of history may take on the server.
  static constexpr int kQueryMs = 60000;

 private:
  explicit CRecordServer(std::unique_ptr<CPgConnection> connection, TMonotonicMs now)
      : connection_(std::move(connection)), now_(std::move(now)) {}
  bool Upgrade(int64_t deadlineMs, std::string& error, bool* schemaRefused);
  bool Run(const std::string& sql, const std::vector<std::string>& params, CPgResult& result, std::string& error);
  std::unique_ptr<CPgConnection> connection_;
  TMonotonicMs now_;
};

// A text as the server takes it: UTF-8, a byte that is not (a unit's 8-bit
// note) as the Latin-1 character it mostly is, and a NUL, which no text on
// the server may hold, as \x00.
std::string ServerText(const std::string& text);
