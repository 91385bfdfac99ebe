#pragma once
// One connection to a PostgreSQL server through libpq whose every step has a
// deadline: connecting, sending and waiting for an answer all give up when
// the time handed in has passed, so that a server that is down, stopped or
// cut off by the network costs a bounded time. A connection that missed a
// deadline is closed (a transaction it had open is rolled back by the
// server, or was committed: the caller's writes are such that either is
// safe).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

// Milliseconds of a clock that only goes forward; tests hand in their own.
using TMonotonicMs = std::function<int64_t()>;
int64_t SteadyNowMs();

enum class TPgOutcome : int {
  kOk,        // the statement ran; its rows (if any) are in the result
  kRefused,   // the server answered with an error (permission, constraint, syntax)
  kLost,      // no answer in time, or the connection broke: the server may or may not have run it
};

// A query's result that frees itself.
class CPgResult {
 public:
  CPgResult() = default;
  explicit CPgResult(pg_result* result) : result_(result) {}
  ~CPgResult();
  CPgResult(CPgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  CPgResult& operator=(CPgResult&& other) noexcept;
  CPgResult(const CPgResult&) = delete;
  CPgResult& operator=(const CPgResult&) = delete;
  int Rows() const;
  bool Null(int row, int column) const;
  std::string Text(int row, int column) const;
  int64_t Int(int row, int column) const;

 private:
  pg_result* result_ = nullptr;
};

class CPgConnection {
 public:
  // Connects before `deadlineMs` (of `now`); null with `error` set (no
  // password in it) when it cannot.
  static std::unique_ptr<CPgConnection> Connect(const std::string& conninfo, int64_t deadlineMs, TMonotonicMs now,
                                                std::string& error);
  ~CPgConnection();
  CPgConnection(const CPgConnection&) = delete;
  CPgConnection& operator=(const CPgConnection&) = delete;

  // Runs `sql` (several statements when `params` is empty) before the
  // deadline; the last statement's rows go to `result`.
  TPgOutcome Exec(const std::string& sql, const std::vector<std::string>& params, int64_t deadlineMs,
                  CPgResult* result, std::string& error);
  // The SQLSTATE of the last refusal ("42501": not allowed), else empty.
  const std::string& LastState() const { return lastState_; }
  // Whether the connection may still be used (no deadline was missed).
  bool Usable() const { return conn_ != nullptr; }

 private:
  CPgConnection(pg_conn* conn, TMonotonicMs now) : conn_(conn), now_(std::move(now)) {}
  // Waits until the socket may be read (or written) or the deadline passes.
  bool WaitSocket(bool forWrite, int64_t deadlineMs);
  TPgOutcome Lost(const std::string& what, std::string& error);
  pg_conn* conn_ = nullptr;
  TMonotonicMs now_;
  std::string lastState_;
};
