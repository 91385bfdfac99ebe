#pragma once
// Sends a record's waiting rows to the line's server on a thread of its own,
// so that the window's jobs and ticks never wait for the server: the window
// starts a send after each job (and at start-up) and takes the outcome on a
// later tick.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "archive/record_sender.h"

class CBackgroundSender {
 public:
  // `record`: the record's file, opened anew by the thread (a connection to
  // SQLite belongs to one thread); `conninfo`: the line's server.
  CBackgroundSender(std::filesystem::path record, std::string conninfo, TSendLimits limits = kJobSendLimits);
  // Waits for a send that runs (its time is bounded by the limits).
  ~CBackgroundSender();
  CBackgroundSender(const CBackgroundSender&) = delete;
  CBackgroundSender& operator=(const CBackgroundSender&) = delete;

  // Starts a send; while one runs, another follows it once it has ended.
  void Start();
  // The warning of the send that ended last ("" when its rows all went),
  // once; nothing while no send ended since the last take.
  std::optional<std::string> TakeOutcome();
  // Whether a send runs or is asked for.
  bool Busy() const { return running_.load(); }

 private:
  void Run();
  std::filesystem::path record_;
  std::string conninfo_;
  TSendLimits limits_;
  std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  bool again_ = false;  // under mutex_
  std::optional<std::string> outcome_;  // under mutex_
};
