// The job engine's link-level part: the jobs that need nothing but the frame
// protocol run in one pass; every other job begins with the head read, which
// the device layer provides (device_ops.h).

#include <string>

#include "link/device_ops.h"
#include "link/job_texts.h"
#include "link/link_session.h"

void CLinkSession::RunJobPass() {
  TakePostedJob();
  const int code = JobCode();
  if (code == JOB_SPEED && jobValue < 0) {
    RunSpeedJob();
    return;
  }
  if (!Connected()) return;  // the job waits for the link
  switch (code) {
    case JOB_LD:
      RunLoadJob();
      return;
    case JOB_ST:
      FinishJob(JobResultOfStore(StoreByte(static_cast<uint32_t>(jobAddress), static_cast<uint8_t>(jobValue))),
                nullptr, nullptr);
      return;
    case JOB_TEST:
      RunTestJob();
      return;
    case JOB_WRDIRECT:
      RunDirectWriteJob();
      return;
    default:
      break;
  }
  RunHeadRead();
  if (!JobPending() || !PassStillOwnsJob() || Phase() < PHASE_AFTER_HEAD) return;
  if (code == JOB_RDHEAD) {
    FinishJob(TJobResult::kDone, nullptr, nullptr);
    return;
  }
  if (code == JOB_UPLOAD && Phase() == PHASE_AFTER_HEAD && !CheckedUnitAnswered()) return;
  RunJobSteps();
}

// The checks before an upload were made for the unit the front end held; the
// job's own head read may meet another (swapped on the cable, or restarted
// into another command set). Nothing is written to it on the strength of
// checks made for a different unit.
bool CLinkSession::CheckedUnitAnswered() {
  if (!jobCheckedUnit || SameUnit(jobCheckedUnit->identity, IdentityOf(head))) return true;
  const std::string detail = "another unit answered: checks were made for " + jobCheckedUnit->description +
                             "; connect again";
  FinishJob(TJobResult::kOtherUnit, detail.c_str(), job_text::kOtherUnit);
  return false;
}

// Phases 0 and 1 of every job that starts with the head read. A
// communication failure leaves the phase, so the next pass repeats the read.
void CLinkSession::RunHeadRead() {
  if (Phase() == PHASE_START) {
    retryCount = 0;
    resumeAddress = -1;
    SetPhase(PHASE_READ_HEAD);
  }
  if (Phase() != PHASE_READ_HEAD) return;
  SetOperationText(job_text::kReadHead);
  ShowHeadReadRunning();
  const TOpResult r = deviceOps_->ReadHead(*this);
  PublishHead();
  // The front end gave this job up meanwhile (and may have posted another).
  if (!PassStillOwnsJob()) return;
  if (EndsAtOnce()) {
    FailStep(TJobResult::kHeadReadFailed, traceText, job_text::kReadHeadFailed);
  } else if (EndAfterLostRate()) {
    // Ended: the unit answers at no rate until it is restarted.
  } else if (r == TOpResult::kDone) {
    SetPhase(PHASE_AFTER_HEAD);
  } else if (r == TOpResult::kBootloaderMismatch) {
    FinishJob(TJobResult::kHeadReadFailed, job_text::kBootloaderVerifyFail, job_text::kBootloaderVerifyFail);
  } else if (r != TOpResult::kCommFailure || ++retryCount > kStepRetries) {
    FailStep(TJobResult::kHeadReadFailed, traceText, job_text::kReadHeadFailed);
  } else {
    exchange_.CountRetry();
  }
}

// The speed change always succeeds: the unit's answer to SET_SPEED does not
// matter, the host follows in any case.
void CLinkSession::RunSpeedJob() {
  ChangeSpeed(jobValue);
  FinishJob(TJobResult::kDone, nullptr, nullptr);
}

void CLinkSession::RunLoadJob() {
  if (SetAddress(static_cast<uint32_t>(jobAddress), 0) != TFrameResult::kDone) {
    FinishJob(TJobResult::kAddressNotSet, nullptr, nullptr);
    return;
  }
  if (SendCmd(GET_ADR) != TFrameResult::kDone || SendCmd(LD) != TFrameResult::kDone) {
    FinishJob(TJobResult::kCommandFailed, nullptr, nullptr);
    return;
  }
  jobValue = replyData[0];
  FinishJob(TJobResult::kDone, nullptr, nullptr);
}

// What the direct write sends and where it may write depends on the unit.
void CLinkSession::RunDirectWriteJob() { FinishJob(deviceOps_->WriteDirect(*this), nullptr, nullptr); }

void CLinkSession::RunTestJob() {
  const TJobResult r = JobResultOfExchange(RunTest(jobValue));
  exchange_.SetResult(r);
  // RunTest chains a head read by turning the job into JOB_RDHEAD; it then
  // stays pending and the next pass runs it.
  if (JobCode() == JOB_TEST) FinishJob(r, nullptr, nullptr);
}
