// The worker thread: connection attempts while not connected, the idle link
// check while connected and idle, and one job-engine pass while a job is
// pending. It looks at stopRequest at the top of every pass.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "link/comm_log.h"
#include "link/zek_chan.h"

namespace {

const char* const kJobTags[] = {nullptr,         "{JOB_RDHEAD}", "{JOB_UPLOAD}", "{JOB_DNLOAD}",
                                "{JOB_LD}",      "{JOB_ST}",     "{JOB_SPEED}",  "{JOB_EERD}",
                                "{JOB_EEWR}",    "{JOB_WRDIRECT}", "{JOB_TEST}"};

void LogJobTag(int code) {
  if (code >= 1 && code <= JOB_TEST) {
    CommLogText(kJobTags[code]);
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "{JOB%i}", code);
    CommLogText(text);
  }
  CommLogNewLine();
}

}  // namespace

int CZEKchan::WorkerEntry(CZEKchan* chan) {
  const int r = chan->WorkerLoop();
  {
    std::lock_guard<std::mutex> lock(chan->endMutex_);
    chan->workerEnded_ = true;
  }
  chan->endSignal_.notify_all();
  return r;
}

// A port that hung up will never carry a byte again: the worker ends by
// itself, and the front end sees PortLost and closes the port.
int CZEKchan::WorkerLoop() {
  while (!stopRequest.load(std::memory_order_acquire) && !PortLost()) WorkerPass();
  return 0;
}

void CZEKchan::WorkerPass() {
  // The pass works for the job posted last; see FinishJob.
  passJob_ = jobSerial_.load(std::memory_order_acquire);
  if (!connected.load()) {
    SetOperationText("Connecting ZEK");
    Pause(timing_.pollPauseMs);
    ConnectLink();
  }
  if (connected.load() && !jobPending.load(std::memory_order_acquire)) {
    Pause(timing_.idlePauseMs);
    TestConnection();
  }
  const int code = jobCode.load(std::memory_order_relaxed);
  if (code != lastLoggedJob_) {
    lastLoggedJob_ = code;
    LogJobTag(code);
  }
  if (jobPending.load(std::memory_order_acquire)) RunJobPass();
  if (restartSeen_) AfterRestart();
  if (PortLost()) {
    // A job that was waiting for the link, or whose step had no exchange
    // left to fail, ends here rather than waiting for a port that is gone.
    passJob_ = jobSerial_.load(std::memory_order_acquire);
    if (jobPending.load(std::memory_order_acquire))
      FinishJob(TJobResult::kBrokenOff, "COM port dismounted", "COM port dismounted");
    ResetLinkState();
  }
}
