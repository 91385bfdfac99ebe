/*
 * Runs each libpq step non-blocking against a deadline read from the injected clock `now`. Connect
 * starts the handshake and alternates PQconnectPoll with WaitSocket until it succeeds, fails or
 * runs out of time, then switches the connection to non-blocking. Exec sends, flushes and drains
 * every result, keeping the first refusal's SQLSTATE and the last good result. A missed deadline
 * or broken transport goes through Lost, which closes the connection so that every later Exec
 * returns kLost at once.
 */
#include "archive/pg_connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "archive/record_server_place.h"

namespace {

// Null text becomes empty, and trailing newlines and spaces are cut: "timeout expired\n" gives
// "timeout expired".
std::string MessageOf(const char* text) {
  std::string message = WithoutPasswords(text ? text : "");
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

}  // namespace

int64_t SteadyNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

CPgResult::~CPgResult() { PQclear(result_); }

// Frees its own result before taking the other's; the self-check keeps a self-move from freeing
// the result it would then keep.
CPgResult& CPgResult::operator=(CPgResult&& other) noexcept {
  if (this != &other) {
    PQclear(result_);
    result_ = other.result_;
    other.result_ = nullptr;
  }
  return *this;
}

int CPgResult::Rows() const { return result_ ? PQntuples(result_) : 0; }
bool CPgResult::Null(int row, int column) const { return !result_ || PQgetisnull(result_, row, column); }
std::string CPgResult::Text(int row, int column) const {
  if (Null(row, column)) return "";
  return std::string(PQgetvalue(result_, row, column), PQgetlength(result_, row, column));
}
// A NULL cell or a missing result reads as 0, and so does text that atoll cannot parse.
int64_t CPgResult::Int(int row, int column) const { return Null(row, column) ? 0 : std::atoll(PQgetvalue(result_, row, column)); }

std::unique_ptr<CPgConnection> CPgConnection::Connect(const std::string& conninfo, int64_t deadlineMs,
                                                      TMonotonicMs now, std::string& error) {
  // The string's own keywords stand, but for the encoding: every text this
  // program sends or reads is UTF-8, and saying so while connecting costs no
  // round trip of its own. The program's name helps a DBA see who is connected.
  const char* const keywords[] = {"application_name", "dbname", "client_encoding", nullptr};
  const char* const values[] = {"rizavazi", conninfo.c_str(), "UTF8", nullptr};
  // Expanding dbname lets conninfo carry its own keywords; application_name comes before it and
  // can be overridden by them, while client_encoding comes after and overrides theirs.
  pg_conn* conn = PQconnectStartParams(keywords, values, 1);
  if (!conn) {
    error = "out of memory";
    return nullptr;
  }
  // Owned before any check, so the destructor's PQfinish closes conn on every early return below.
  std::unique_ptr<CPgConnection> connection(new CPgConnection(conn, std::move(now)));
  // The server's notices ("terminating connection ...") are not the operator's business.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  if (PQstatus(conn) == CONNECTION_BAD) {
    error = MessageOf(PQerrorMessage(conn));
    return nullptr;
  }
  // Starting at WRITING waits for a writable socket first, as libpq expects after
  // PQconnectStartParams.
  for (PostgresPollingStatusType state = PGRES_POLLING_WRITING;;) {
    if (state == PGRES_POLLING_OK) break;
    if (state == PGRES_POLLING_FAILED) {
      error = MessageOf(PQerrorMessage(conn));
      return nullptr;
    }
    if (!connection->WaitSocket(state == PGRES_POLLING_WRITING, deadlineMs)) {
      error = "no answer in time";
      return nullptr;
    }
    state = PQconnectPoll(conn);
  }
  // Non-blocking mode keeps the sends and PQflush in Exec from blocking past the deadline.
  if (PQsetnonblocking(conn, 1) != 0) {
    error = MessageOf(PQerrorMessage(conn));
    return nullptr;
  }
  return connection;
}

CPgConnection::~CPgConnection() { PQfinish(conn_); }

bool CPgConnection::WaitSocket(bool forWrite, int64_t deadlineMs) {
  for (;;) {
    const int64_t left = deadlineMs - now_();
    if (left <= 0) return false;
    pollfd fd{PQsocket(conn_), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    if (fd.fd < 0) return false;
    // Waits at most 1000 ms per poll, so the clock is checked again at least once a second: 2500
    // ms left polls 1000, 1000, then 500.
    const int ready = poll(&fd, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (ready > 0) return true;
    // An interrupted poll (EINTR) is retried within the same deadline.
    if (ready < 0 && errno != EINTR) return false;
  }
}

TPgOutcome CPgConnection::Lost(const std::string& what, std::string& error) {
  error = what;
  // The server may be stopped in the middle of our transaction: what it
  // did is settled by its closing, never by waiting longer.
  PQfinish(conn_);
  conn_ = nullptr;
  return TPgOutcome::kLost;
}

TPgOutcome CPgConnection::Exec(const std::string& sql, const std::vector<std::string>& params, int64_t deadlineMs,
                               CPgResult* result, std::string& error) {
  // Cleared first, so LastState reports only this call's refusal.
  lastState_.clear();
  if (!conn_) {
    error = "the connection was closed";
    return TPgOutcome::kLost;
  }
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  // Without params the simple protocol allows several statements in one text. With params the
  // extended protocol sends them as text, and it takes only one statement.
  const int sent = params.empty() ? PQsendQuery(conn_, sql.c_str())
                                  : PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                                      values.data(), nullptr, nullptr, 0);
  if (!sent) return Lost(MessageOf(PQerrorMessage(conn_)), error);
  // PQflush returns 1 while queued data remains, so this loops until all of it is sent.
  for (int flushed; (flushed = PQflush(conn_)) != 0;) {
    if (flushed < 0) return Lost(MessageOf(PQerrorMessage(conn_)), error);
    if (!WaitSocket(true, deadlineMs)) return Lost("no answer in time", error);
    // Answers may come while we write; they are taken in so that the server is not held.
    if (!PQconsumeInput(conn_)) return Lost(MessageOf(PQerrorMessage(conn_)), error);
  }
  TPgOutcome outcome = TPgOutcome::kOk;
  // Results are drained until PQgetResult gives null, which frees the connection for the next
  // command. Only the first error is kept, and `result` ends with the last non-error result.
  for (;;) {
    while (PQisBusy(conn_)) {
      if (!WaitSocket(false, deadlineMs)) return Lost("no answer in time", error);
      if (!PQconsumeInput(conn_)) return Lost(MessageOf(PQerrorMessage(conn_)), error);
    }
    pg_result* next = PQgetResult(conn_);
    if (!next) break;
    const ExecStatusType status = PQresultStatus(next);
    if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR) {
      if (outcome == TPgOutcome::kOk) {
        const char* state = PQresultErrorField(next, PG_DIAG_SQLSTATE);
        lastState_ = state ? state : "";
        error = MessageOf(PQresultErrorMessage(next));
        outcome = TPgOutcome::kRefused;
      }
      PQclear(next);
    } else if (result) {
      *result = CPgResult(next);
    } else {
      PQclear(next);
    }
  }
  // A connection found broken after draining counts as lost even after a refusal, and keeps that
  // refusal's message.
  if (PQstatus(conn_) == CONNECTION_BAD) return Lost(error.empty() ? MessageOf(PQerrorMessage(conn_)) : error, error);
  return outcome;
}
