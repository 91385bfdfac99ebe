/*
 * Runs sends on a worker thread, one at a time: Start launches Run, or while one runs only sets
 * again_ so that Run loops once more; each round opens the record, sends its waiting rows and
 * stores the warning, which TakeOutcome hands out once.
 */
#include "archive/record_background_send.h"

#include "archive/job_recorder.h"

CBackgroundSender::CBackgroundSender(std::filesystem::path record, std::string conninfo, TSendLimits limits)
    : record_(std::move(record)), conninfo_(std::move(conninfo)), limits_(limits) {}

CBackgroundSender::~CBackgroundSender() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ends the loop after the round now running.
    again_ = false;
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

void CBackgroundSender::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_.load()) {
    again_ = true;
    return;
  }
  if (thread_.joinable()) thread_.join();  // ended: running_ was cleared as its last step
  running_.store(true);
  thread_ = std::thread(&CBackgroundSender::Run, this);
}

void CBackgroundSender::Run() {
  for (;;) {
    std::string warning;
    std::string error;
    TRecordOpenOptions options;
    options.busyTimeoutMs = kRecordOpenWaitMs;
    if (const auto record = CJobRecord::Open(record_, error, options)) {
      warning = SendWarning(SendWaitingRows(*record, conninfo_, limits_, SteadyNowMs, SystemWallClock()));
    } else {
      warning = "record server: " + error;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    outcome_ = warning;
    // running_ is cleared under mutex_, so a Start that then sees it false may join the ending
    // thread; a Start that came earlier was caught by again_.
    if (!again_) {
      running_.store(false);
      return;
    }
    again_ = false;
  }
}

std::optional<std::string> CBackgroundSender::TakeOutcome() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<std::string> outcome;
  outcome.swap(outcome_);
  return outcome;
}
