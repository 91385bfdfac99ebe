/*
 * Sends a station's waiting rows to the line's server in batches of at most `limits.batchRows`,
 * all under one deadline taken from the monotonic clock. Each batch is read from the local record
 * and sent in one statement. Only then is it marked as held, with the wall-clock time, and the
 * next batch read. The loop ends when no rows wait, the deadline passes, or the server or the
 * record fails. The report's result says which, and SendWarning turns the endings caused by the
 * server or the record into one line of text.
 */
#include "archive/record_sender.h"

#include "archive/record_server.h"

TSendReport SendWaitingRows(CJobRecord& record, const std::string& conninfo, const TSendLimits& limits,
                            const TMonotonicMs& now, const IWallClock& wall) {
  TSendReport report;
  std::vector<TWaitingRow> rows;
  if (!record.Waiting(limits.batchRows, rows, report.error)) {
    report.result = TSendResult::kLocalError;
    report.waiting = record.WaitingCount();
    return report;
  }
  // With nothing waiting it returns before connecting, leaving result kNothingWaiting and waiting
  // 0.
  if (rows.empty()) return report;
  const std::string recordId = record.RecordId();
  if (recordId.empty()) {
    report.result = TSendResult::kLocalError;
    report.error = "the record has no id";
    report.waiting = record.WaitingCount();
    return report;
  }
  const int64_t deadline = now() + limits.totalMs;
  const auto server = CRecordServer::Connect(conninfo, deadline, now, report.error);
  // A failed connect skips the loop, so kUnreachable stands, with Connect's words in report.error.
  report.result = server ? TSendResult::kAllSent : TSendResult::kUnreachable;
  while (server && !rows.empty()) {
    if (now() >= deadline) {
      report.result = TSendResult::kTimeUp;
      break;
    }
    const TPgOutcome sent = server->Send(recordId, rows, deadline, report.error);
    if (sent != TPgOutcome::kOk) {
      report.result = sent == TPgOutcome::kRefused ? TSendResult::kRefused : TSendResult::kUnreachable;
      break;
    }
    std::vector<std::pair<int64_t, int64_t>> held;
    for (const TWaitingRow& row : rows) held.emplace_back(row.row.id, row.revision);
    // Marking and rereading go together: the next pass sends exactly what the record still holds
    // as waiting.
    if (!record.MarkSent(held, wall.NowMs(), report.error) || !record.Waiting(limits.batchRows, rows, report.error)) {
      // The server holds them; they go again and are stored once.
      report.result = TSendResult::kLocalError;
      break;
    }
    report.sent += static_cast<int64_t>(held.size());
  }
  report.waiting = record.WaitingCount();
  // A loop that ran out of rows but still counts some waiting reports kTimeUp, so the caller knows
  // more remain.
  if (report.result == TSendResult::kAllSent && report.waiting > 0) report.result = TSendResult::kTimeUp;
  return report;
}

std::string SendWarning(const TSendReport& report) {
  const std::string waiting = std::to_string(report.waiting) + " rows waiting";
  switch (report.result) {
    case TSendResult::kUnreachable:
      return "record server unreachable: " + waiting;
    case TSendResult::kRefused:
      return "record server refused the rows (" + report.error + "): " + waiting;
    case TSendResult::kLocalError:
      return "record server: " + report.error + ": " + waiting;
    // kTimeUp gives no warning: the rest simply go with the next send.
    case TSendResult::kTimeUp:
    case TSendResult::kNothingWaiting:
    case TSendResult::kAllSent:
      break;
  }
  return "";
}
