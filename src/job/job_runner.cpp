// The frame of the job layer's passes: the head read every job begins with,
// the check that the unit is the one the checks were made for, and the
// running of one step; the jobs' own steps are in job_kinds.cpp.

#include "job/job_runner.h"

#include <string>

#include "device/device_operations.h"
#include "link/head_identity.h"
#include "link/job_texts.h"

namespace {

// Working-step results that end the step at once.
bool FailsAtOnce(TOpResult r) { return r == TOpResult::kFailed || r == TOpResult::kBlockFailed; }

}  // namespace

CJobRunner::CJobRunner(std::unique_ptr<CDeviceOperations> operations)
    : ops_(operations ? std::move(operations) : std::make_unique<CDeviceOperations>()) {}

void CJobRunner::Attach(CLinkSession& session) {
  session_ = &session;
  job_ = std::make_unique<CJobContext>(session, session.Exchange(), session.Timing());
}

void CJobRunner::PublishHead() { session_->Exchange().PublishHead(job_->Head(), job_->MemoryTable()); }

void CJobRunner::ForgetUnit() {
  TDeviceHead& head = job_->Head();
  head.tableState = TABLE_NOT_READ;
  head.firmwareState = -1;
  head.fusesRead = -1;
  head.commandSetLevel = -1;
  PublishHead();
}

void CJobRunner::ForgetJob(bool relayToo) {
  job_->ForgetFiles();
  if (relayToo) job_->Head().tunnel = 0;
}

void CJobRunner::RunPass() {
  const int code = session_->JobCode();
  if (code == JOB_WRDIRECT) {
    // What the direct write sends and where it may write depends on the unit.
    session_->FinishJob(ops_->WriteDirect(*job_), nullptr, nullptr);
    return;
  }
  RunHeadRead();
  if (!session_->JobPending() || !session_->PassStillOwnsJob() || session_->Phase() < PHASE_AFTER_HEAD) return;
  if (code == JOB_RDHEAD) {
    session_->FinishJob(TJobResult::kDone, nullptr, nullptr);
    return;
  }
  if (code == JOB_UPLOAD && session_->Phase() == PHASE_AFTER_HEAD && !CheckedUnitAnswered()) return;
  RunJobSteps();
}

// The checks before an upload were made for the unit the front end held; the
// job's own head read may meet another (swapped on the cable, or restarted
// into another command set). Nothing is written to it on the strength of
// checks made for a different unit.
bool CJobRunner::CheckedUnitAnswered() {
  const std::optional<TCheckedUnit>& checked = job_->CheckedUnit();
  if (!checked || SameUnit(checked->identity, IdentityOf(job_->Head()))) return true;
  const std::string detail = "another unit answered: checks were made for " + checked->description + "; connect again";
  session_->FinishJob(TJobResult::kOtherUnit, detail.c_str(), job_text::kOtherUnit);
  return false;
}

// Phases 0 and 1 of every job that starts with the head read. A
// communication failure leaves the phase, so the next pass repeats the read.
void CJobRunner::RunHeadRead() {
  if (session_->Phase() == PHASE_START) {
    job_->StartStep();
    session_->SetPhase(PHASE_READ_HEAD);
  }
  if (session_->Phase() != PHASE_READ_HEAD) return;
  session_->SetOperationText(job_text::kReadHead);
  session_->ShowHeadReadRunning();
  const TOpResult r = ops_->ReadHead(*job_);
  session_->SetRelayOpen(job_->Head().tunnel != 0);
  PublishHead();
  // The front end gave this job up meanwhile (and may have posted another).
  if (!session_->PassStillOwnsJob()) return;
  if (session_->EndsAtOnce()) {
    session_->FailStep(TJobResult::kHeadReadFailed, session_->Trace(), job_text::kReadHeadFailed);
  } else if (session_->EndAfterLostRate()) {
    // Ended: the unit answers at no rate until it is restarted.
  } else if (r == TOpResult::kDone) {
    session_->SetPhase(PHASE_AFTER_HEAD);
  } else if (r == TOpResult::kBootloaderMismatch) {
    session_->FinishJob(TJobResult::kHeadReadFailed, job_text::kBootloaderVerifyFail, job_text::kBootloaderVerifyFail);
  } else if (r != TOpResult::kCommFailure || job_->CountRetry() > kStepRetries) {
    session_->FailStep(TJobResult::kHeadReadFailed, session_->Trace(), job_text::kReadHeadFailed);
  } else {
    session_->Exchange().CountRetry();
  }
}

void CJobRunner::Transition() {
  job_->StartStep();
  session_->SetPhaseProgress(0);
  session_->SetPhase(session_->Phase() + 1);
}

bool CJobRunner::AtPhase(int p) const { return session_->PassStillOwnsJob() && session_->Phase() == p; }

bool CJobRunner::RunStep(const TJobStep& step) {
  if (step.text) session_->SetOperationText(step.text);
  const TOpResult r = (ops_.get()->*step.operation)(*job_);
  if (step.stopEndsPass && session_->StopRequested()) return false;
  return StepSucceeded(r, step.failure);
}

// After a restart of the unit or with the port gone, a step has failed
// whatever its operation made of the exchanges it could not make.
bool CJobRunner::StepSucceeded(TOpResult r, const char* failMessage) {
  if (r == TOpResult::kDone && !session_->EndsAtOnce()) {
    session_->SetPhase(session_->Phase() + 1);
    return true;
  }
  if (session_->EndsAtOnce() || FailsAtOnce(r) || job_->CountRetry() > kStepRetries)
    session_->FailStep(TJobResult::kStepFailed, session_->Trace(), failMessage);
  else
    session_->Exchange().CountRetry();
  return false;
}

void CJobRunner::SetWeights(std::initializer_list<int> weights, int counted) {
  session_->Exchange().SetWeights(weights.begin(), static_cast<int>(weights.size()), counted);
}

void CJobRunner::RunJobSteps() {
  switch (session_->JobCode()) {
    case JOB_SPEED:
      if (AtPhase(PHASE_AFTER_HEAD)) Transition();
      if (AtPhase(PHASE_PREPARE)) {
        session_->ChangeSpeed(session_->JobValue());
        session_->FinishJob(TJobResult::kDone, nullptr, nullptr);
      }
      return;
    case JOB_UPLOAD:
      RunUploadSteps();
      return;
    case JOB_DNLOAD:
      RunDownloadSteps();
      return;
    case JOB_EERD:
      RunEeReadSteps();
      return;
    case JOB_EEWR:
      RunEeWriteSteps();
      return;
    default:
      session_->FinishJob(TJobResult::kStepFailed, "unknown job", "unknown job");
      return;
  }
}

std::unique_ptr<CJobRunner> MakeJobRunner() { return MakeJobRunner(MakeDeviceOperations()); }

std::unique_ptr<CJobRunner> MakeJobRunner(std::unique_ptr<CDeviceOperations> operations) {
  return std::make_unique<CJobRunner>(std::move(operations));
}
