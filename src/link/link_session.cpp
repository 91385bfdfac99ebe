// The session's lifecycle: made by its channel (or by a test), readied for a
// worker, wound down after it, and the hand-over of the job's end and the
// head to the front end.

#include "link/link_session.h"

#include <algorithm>

#include "link/job_texts.h"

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

int CLinkSession::PrepareStart(std::unique_ptr<CSerialPort> port) {
  if (!port && !port_.Has()) return 1;
  if (port) port_.Adopt(std::move(port));
  exchange_.ClearPortLost();
  restartSeen_ = false;
  rateLost_ = false;
  refusedBaud_ = 0;
  takenBaud_ = 0;
  exchange_.ClearRateNote();

  port_.SaveSettings();
  port_.SetReadTimeout(timing_.pollWaitMs);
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
  port_.SetReadTimeout(std::min(timing_.readWaitMs, kCloseAnswerWaitMs));
  if (!PortLost()) {
    if (relayOpen_) {
      frames_.SendCmd(RESET);
      frames_.SendCmdByte(SND_SPEC, SPEC_TUNNEL_END);
      frames_.SendCmdByte(SND_SPEC, SPEC_TUNNEL_CLOSE);
    }
    frames_.SendCmd(RESET);
  }

  frames_.ResetIndex(0);
  if (!PortLost()) clock_.Sleep(timing_.closeSettleMs);
  port_.RestoreSettings();
  rateLost_ = false;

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
