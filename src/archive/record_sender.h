#pragma once
// Sends the rows of a station's record that the line's server does not hold
// yet. The local record stays the truth and the queue: a row is marked as
// held only after the server confirmed it, and the server stores a row sent
// twice once, so a send that is cut off anywhere loses nothing and doubles
// nothing; what did not go waits for the next send.

#include <cstdint>
#include <string>

#include "archive/job_record.h"
#include "archive/pg_connection.h"

struct TSendLimits {
  // All the time a send may take, the connection included. After a job it
  // is the time a job may lose to a server that is down or slow.
  int totalMs = 2000;
  int batchRows = 500;
};
// A send after a job, and `record sync`, which may wait longer.
constexpr TSendLimits kJobSendLimits{2000, 500};
constexpr TSendLimits kSyncSendLimits{60000, 500};

enum class TSendResult : int {
  kNothingWaiting,  // nothing was sent, nothing waits
  kAllSent,         // every waiting row is on the server now
  kTimeUp,          // some went; the rest wait for the next send
  kUnreachable,     // the server could not be reached (or was lost): the rows wait
  kRefused,         // the server answered no (schema, permission): the rows wait
  kLocalError,      // the local record could not be read or marked
};

struct TSendReport {
  TSendResult result = TSendResult::kNothingWaiting;
  int64_t sent = 0;     // rows the server confirmed in this send
  int64_t waiting = 0;  // rows that still wait
  std::string error;    // what the server or the record said; no password in it
};

TSendReport SendWaitingRows(CJobRecord& record, const std::string& conninfo, const TSendLimits& limits,
                            const TMonotonicMs& now, const IWallClock& wall);

// "record server unreachable: 3 rows waiting" for a send that left rows
// waiting because of the server; empty when nothing needs saying.
std::string SendWarning(const TSendReport& report);
