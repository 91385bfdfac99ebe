// The worker thread: connection attempts while not connected, the idle link
// check while connected and idle, and one job-engine pass while a job is
// pending. It looks at stopRequest at the top of every pass.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "link/job_texts.h"
#include "link/link_session.h"

namespace {

const char* const kJobTags[] = {nullptr,         "{JOB_RDHEAD}", "{JOB_UPLOAD}", "{JOB_DNLOAD}",
                                "{JOB_LD}",      "{JOB_ST}",     "{JOB_SPEED}",  "{JOB_EERD}",
                                "{JOB_EEWR}",    "{JOB_WRDIRECT}", "{JOB_TEST}"};

void LogJobTag(CCommLog& log, int code) {
  if (code >= 1 && code <= JOB_TEST) {
    log.Text(kJobTags[code]);
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "{JOB%i}", code);
    log.Text(text);
  }
  log.NewLine();
}

}  // namespace

// A port that hung up will never carry a byte again: the worker ends by
// itself, and the front end sees PortLost and closes the port.
void CLinkSession::WorkerLoop() {
  while (!StopRequested() && !PortLost()) WorkerPass();
}

void CLinkSession::WorkerPass() {
  // The pass works for the job posted last; see FinishJob.
  TakePostedJob();
  if (!Connected()) {
    SetOperationText(job_text::kConnecting);
    Pause(timing_.pollPauseMs);
    ConnectLink();
  }
  if (Connected() && !JobPending()) {
    Pause(timing_.idlePauseMs);
    TestConnection();
  }
  const int code = JobCode();
  if (code != lastLoggedJob_) {
    lastLoggedJob_ = code;
    LogJobTag(log_, code);
  }
  if (JobPending()) RunJobPass();
  if (restartSeen_) AfterRestart();
  if (PortLost()) {
    // A job that was waiting for the link, or whose step had no exchange
    // left to fail, ends here rather than waiting for a port that is gone.
    passJob_ = exchange_.Serial();
    if (JobPending())
      FinishJob(TJobResult::kBrokenOff, job_text::kPortGone, job_text::kPortGone);
    ResetLinkState();
  }
}
