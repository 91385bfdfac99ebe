// The worker's pass for the pending job: the jobs that need nothing but the
// frame protocol run here in one pass; every other job begins with the head
// read and is run by the job layer above (job_hook.h).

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
      FinishJob(JobResultOfStore(frames_.StoreByte(static_cast<uint32_t>(jobAddress), static_cast<uint8_t>(jobValue))),
                nullptr, nullptr);
      return;
    case JOB_TEST:
      RunTestJob();
      return;
    default:
      jobs_->RunPass();
      return;
  }
}

// The speed change always succeeds: the unit's answer to SET_SPEED does not
// matter, the host follows in any case.
void CLinkSession::RunSpeedJob() {
  ChangeSpeed(jobValue);
  FinishJob(TJobResult::kDone, nullptr, nullptr);
}

void CLinkSession::RunLoadJob() {
  if (frames_.SetAddress(static_cast<uint32_t>(jobAddress), 0) != TFrameResult::kDone) {
    FinishJob(TJobResult::kAddressNotSet, nullptr, nullptr);
    return;
  }
  if (frames_.SendCmd(GET_ADR) != TFrameResult::kDone || frames_.SendCmd(LD) != TFrameResult::kDone) {
    FinishJob(TJobResult::kCommandFailed, nullptr, nullptr);
    return;
  }
  jobValue = frames_.Answer().data[0];
  FinishJob(TJobResult::kDone, nullptr, nullptr);
}

void CLinkSession::RunTestJob() {
  const TJobResult r = JobResultOfExchange(RunTest(jobValue));
  exchange_.SetResult(r);
  // RunTest chains a head read by turning the job into JOB_RDHEAD; it then
  // stays pending and the next pass runs it.
  if (JobCode() == JOB_TEST) FinishJob(r, nullptr, nullptr);
}

// Without a job layer the head read fails for good, as a step would.
void CNoJobHook::RunPass() {
  if (session_->JobCode() == JOB_WRDIRECT)
    session_->FinishJob(TJobResult::kStepFailed, nullptr, nullptr);
  else
    session_->FailStep(TJobResult::kHeadReadFailed, "no job layer", job_text::kReadHeadFailed);
}

void CNoJobHook::PublishHead() { session_->Exchange().PublishHead(TDeviceHead{}, TMemoryTable{}); }
