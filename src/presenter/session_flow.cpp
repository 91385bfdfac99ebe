#include "presenter/session_flow.h"

#include "device/checked_unit.h"
#include "link/zek_protocol.h"

namespace {

// A job below this phase has not got through its own head read.
constexpr int kPhaseHeadRead = 2;

}  // namespace

const char* FlowStateName(TFlowState state) {
  switch (state) {
    case TFlowState::kClosed: return "closed";
    case TFlowState::kPortLost: return "port lost";
    case TFlowState::kWaitingForUnit: return "waiting for unit";
    case TFlowState::kReadingHead: return "reading head";
    case TFlowState::kRunningJob: return "running job";
    case TFlowState::kIdle: return "idle";
    case TFlowState::kCheckingUpload: return "checking upload";
  }
  return "";
}

CSessionFlow::CSessionFlow(ISessionLink& link, ISessionView& view, TFlowRules rules)
    : link_(link), view_(view), rules_(rules) {}

TFlowState CSessionFlow::Step() {
  ++steps_;
  // The worker ends the job it runs before it ends itself; until then
  // closing the port would break off a job that is still being failed.
  if (link_.PortLost() && link_.WorkerRuns() && !link_.JobPending()) view_.PortLost();
  if (const int restarts = link_.UnitRestarts(); restarts != restartsSeen_) {
    restartsSeen_ = restarts;
    view_.UnitRestarted();
  }
  // A job that ended as the link dropped (the unit restarted under it, and
  // the link may already be made again) is reported now: the head read the
  // new link needs would otherwise take its place before it is reported.
  const int code = link_.JobCode();
  if (link_.WorkerRuns() && !link_.JobPending() && code != JOB_RDHEAD && code != JOB_TEST &&
      link_.TableState() == TABLE_NOT_READ)
    ReportEndedJob();
  view_.FollowJob();
  if (link_.WorkerRuns() && link_.Connected()) StepConnected();
  return state_ = StateNow();
}

void CSessionFlow::StepConnected() {
  ReadHeadWhenDue();
  view_.ServeRequests();
  if (link_.JobPending())
    GiveUpLateJob();
  else
    view_.Idle();
}

void CSessionFlow::ReadHeadWhenDue() {
  if (link_.TableState() != TABLE_NOT_READ || (rules_.headReadOnce && headReadPosted_)) return;
  const TPostResult posted = link_.PostReadHead();
  if (posted == TPostResult::kDone) headReadPosted_ = true;
  jobStartStep_ = steps_;
  view_.HeadReadPosted(posted);
}

// The abandoned job is not reported as well: the channel's result is still
// the one of the job before, and an upload would pass for done.
void CSessionFlow::GiveUpLateJob() {
  if (!rules_.headReadLimitSteps || link_.JobPhase() >= kPhaseHeadRead ||
      steps_ <= jobStartStep_ + *rules_.headReadLimitSteps)
    return;
  link_.AbandonJob();
  link_.ClearJobCode();
  view_.HeadReadTimedOut();
}

void CSessionFlow::ReportEndedJob() {
  const int code = link_.JobCode();
  if (code == JOB_NONE) return;
  link_.ClearJobCode();
  if (view_.JobEnded(code)) PostJob([this] { return link_.PostReadHead(); });
}

// A post the channel refused leaves the limit of the job that keeps it busy
// where it was: that job's own post started it.
TPostResult CSessionFlow::PostJob(const std::function<TPostResult()>& post) {
  view_.PostingJob();
  const TPostResult posted = post();
  if (posted != TPostResult::kBusy && posted != TPostResult::kNoWorker) jobStartStep_ = steps_;
  return posted;
}

TPostResult CSessionFlow::PostUpload(const TFirmwareSource& firmware, const TDeviceHead& checkedHead) {
  return PostJob([&] { return link_.PostUpload(firmware, CheckedUnitOf(checkedHead)); });
}

TUploadTurn CSessionFlow::CheckAndPostUpload(const CSessionPresenter& presenter, const TDeviceHead& checkedHead,
                                             const TFirmwareSource& firmware, IOperatorQuestions& questions) {
  // The front end may step or draw while its questions wait for an answer.
  const TFlowState before = state_;
  state_ = TFlowState::kCheckingUpload;
  TUploadTurn turn{presenter.CheckUpload(checkedHead, firmware, questions), std::nullopt};
  state_ = before;
  if (turn.verdict.Go()) turn.posted = PostUpload(firmware, checkedHead);
  return turn;
}

TFlowState CSessionFlow::StateNow() const {
  if (!link_.WorkerRuns()) return TFlowState::kClosed;
  if (link_.PortLost()) return TFlowState::kPortLost;
  if (!link_.Connected()) return TFlowState::kWaitingForUnit;
  if (link_.JobPending()) return link_.JobCode() == JOB_RDHEAD ? TFlowState::kReadingHead : TFlowState::kRunningJob;
  if (link_.TableState() == TABLE_NOT_READ) return TFlowState::kReadingHead;
  return TFlowState::kIdle;
}
