// The session's lifecycle: made by its channel (or by a test), readied for a
// worker, wound down after it, and the hand-over of the job's end and the
// head to the front end.

#include "link/link_session.h"

#include <algorithm>
#include <chrono>

#include "link/job_texts.h"
#include "link/sleep_ms.h"

namespace {

constexpr int kCloseAnswerWaitMs = 200;

}  // namespace

CLinkSession::CLinkSession(std::unique_ptr<IJobHook> jobs)
    : ownExchange_(std::make_unique<CJobExchange>()), exchange_(*ownExchange_) {
  SetJobHook(std::move(jobs));
  ResetLinkState();
}

CLinkSession::CLinkSession(CJobExchange& exchange, std::unique_ptr<IJobHook> jobs) : exchange_(exchange) {
  SetJobHook(std::move(jobs));
  ResetLinkState();
}

// What the log holds of the last line goes to the file.
CLinkSession::~CLinkSession() { log_.Flush(true); }

void CLinkSession::SetJobHook(std::unique_ptr<IJobHook> jobs) {
  jobs_ = jobs ? std::move(jobs) : std::make_unique<CNoJobHook>();
  jobs_->Attach(*this);
}

void CLinkSession::Pause(int ms) const {
  // A stop must not wait for the retry pauses of the step that runs.
  if (StopRequested()) return;
  SleepFor(ms);
}

int64_t CLinkSession::NowMs() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CLinkSession::SleepFor(int ms) const {
  if (pause_)
    pause_(ms);
  else
    SleepMs(ms);
}

int CLinkSession::PrepareStart(std::unique_ptr<CSerialPort> port) {
  if (!port && !portHandle) return 1;
  if (port) {
    portHandle = std::move(port);
    portWait_ = -1;
    readTimeout = -1;
    exchange_.SetLineBaud(portHandle->Baud());
  }
  exchange_.ClearPortLost();
  restartSeen_ = false;
  rateLost_ = false;
  refusedBaud_ = 0;
  takenBaud_ = 0;
  exchange_.ClearRateNote();

  savedSettings = portHandle->SaveSettings();
  SetReadTimeout(timing_.pollWaitMs);
  ResetLinkState();

  exchange_.Reset();
  takenJob_ = exchange_.Serial();
  jobs_->ForgetJob(true);
  relayOpen_ = false;
  exchange_.ClearStop();
  lastLoggedJob_ = 0;
  return 0;
}

void CLinkSession::WindDown() {
  // Leave the unit's bootloader reset (and the tunnel closed first). A port
  // that is gone has no unit behind it. The worker has ended, so these
  // exchanges read their answers again, but not for long: the answers are
  // not examined, and a unit that has gone silent must not hold up the
  // window or the end of a script.
  restartSeen_ = false;
  exchange_.ClearStop();
  SetReadTimeout(std::min(timing_.readWaitMs, kCloseAnswerWaitMs));
  if (!PortLost()) {
    if (relayOpen_) {
      SendCmd(RESET);
      SendCmdByte(SND_SPEC, SPEC_TUNNEL_END);
      SendCmdByte(SND_SPEC, SPEC_TUNNEL_CLOSE);
    }
    SendCmd(RESET);
  }

  expectedIndex = 0;
  unsureExchanges = 0;
  if (!PortLost()) SleepFor(timing_.closeSettleMs);
  if (portHandle) {
    portHandle->RestoreSettings(savedSettings);
    exchange_.SetLineBaud(portHandle->Baud());
  }
  rateLost_ = false;
  // The port's timeouts are the restored ones now, not the cached wait.
  readTimeout = -1;
  portWait_ = -1;

  exchange_.SetDisconnected();
  exchange_.Reset();
  takenJob_ = exchange_.Serial();
  jobs_->ForgetJob(false);
  log_.Flush(false);
}

void CLinkSession::TakePostedJob() {
  TJobRequest request;
  bool taken = false;
  passJob_ = exchange_.TakeJob(takenJob_, request, taken);
  if (!taken) return;
  takenJob_ = passJob_;
  jobAddress = request.address;
  jobValue = request.value;
  jobs_->TakeJob(request);
}

void CLinkSession::FinishJob(TJobResult result, const char* detail, const char* message) {
  PublishHead();
  // The one-pass jobs (LD, ST, the direct write) have no texts of their own.
  if (result != TJobResult::kDone && restartSeen_ && !message) {
    const TRestartTexts restart = RestartTexts();
    detail = restart.detail;
    message = restart.message;
  }
  exchange_.Finish(passJob_, result, detail, message, jobValue);
}

// The link check failed while a job waited or ran: the job has its own texts,
// never those of the job before.
void CLinkSession::BreakJob() {
  FinishJob(TJobResult::kBrokenOff, job_text::kBrokenOff, job_text::kConnectionLost);
}

void CLinkSession::ShowHeadReadRunning() { exchange_.ShowHeadReadRunning(); }
