#pragma once
// The order of a session with a unit, kept once for the window and for
// rizavazi-cli: the port lost, the unit's restart, the head read once the
// link is made, the checks before an upload and its post, the job followed,
// a job's head read that never comes given up, and each ended job reported
// once. The window steps it once per tick; rizavazi-cli steps it between its
// waits until the job it runs has ended. What is shown, printed, asked and
// recorded is the front end's, through ISessionView and IOperatorQuestions.

#include <functional>
#include <optional>

#include "core/device_head.h"
#include "image/firmware_source.h"
#include "link/job_result.h"
#include "presenter/session_link.h"
#include "presenter/session_presenter.h"

// Where the session stands after a step.
enum class TFlowState : int {
  kClosed,          // no worker runs
  kPortLost,        // the port hung up: only closing it helps
  kWaitingForUnit,  // the worker waits for the unit's bootloader
  kReadingHead,     // the link is made; the unit's head is not read yet, or a head read runs
  kRunningJob,      // another job runs
  kIdle,            // the head is read and no job runs: a request may be posted
  kCheckingUpload,  // the checks before an upload ask the operator or refuse
};

// "closed", "port lost", "waiting for unit", "reading head", "running job", "idle", "checking upload"
const char* FlowStateName(TFlowState state);

// What the front end shows and does at the flow's turns, in the order the
// flow meets them within one step.
class ISessionView {
 public:
  virtual ~ISessionView() = default;
  // The port hung up while no job runs: close it and say so.
  virtual void PortLost() = 0;
  // The unit started afresh since the last step; its head is read again.
  virtual void UnitRestarted() = 0;
  // A job the front end asked for is about to be posted (an upload once its
  // checks let it through): a record of it that must hold what the job
  // costs begins here, before the post.
  virtual void PostingJob() = 0;
  // The job of `jobCode` ended; the channel holds its result until the next post. Once per job.
  // True: the unit's head is read again to show what the job changed (the flow posts that head read).
  virtual bool JobEnded(int jobCode) = 0;
  // Once per step, before the connected work: follow how far the running job has come.
  virtual void FollowJob() = 0;
  // The link is made and the head not read: a head read was posted with `posted`.
  virtual void HeadReadPosted(TPostResult posted) = 0;
  // The link is made: the operator's requests that wait may be posted now.
  virtual void ServeRequests() = 0;
  // A job did not get through its own head read in time and was given up.
  virtual void HeadReadTimedOut() = 0;
  // The link is made and no job is pending, after the requests were served.
  virtual void Idle() = 0;
};

// What the checks before an upload made of it.
struct TUploadTurn {
  TUploadVerdict verdict;
  // How the upload was posted once the checks let it through; none when they stopped it.
  std::optional<TPostResult> posted;
};

// How a front end wants the flow to run.
struct TFlowRules {
  // Steps a posted job may take to get through its own head read before it
  // is given up; none: the front end bounds the wait itself.
  std::optional<int> headReadLimitSteps;
  // The head is read once, after the first link (a run on one job); else
  // again whenever the link is made afresh.
  bool headReadOnce = false;
};

class CSessionFlow {
 public:
  // `link` and `view` must outlive the flow.
  CSessionFlow(ISessionLink& link, ISessionView& view, TFlowRules rules);

  // One step of the session (see the file's head); the state after it.
  TFlowState Step();
  // The state the last step left.
  TFlowState State() const { return state_; }
  // Steps taken so far: the flow's clock.
  int Steps() const { return steps_; }

  // Posts a job with `post` (the front end's call on its channel), after the
  // view's PostingJob turn; when the channel took it, its head read must come
  // within the limit counted from here. Returns what `post` returned.
  TPostResult PostJob(const std::function<TPostResult()>& post);
  // The ended job, when there is one, is reported to the view and marked
  // reported; the head read the view asks for after it is posted (PostJob).
  void ReportEndedJob();

  // Posts (PostJob) the upload the presenter's checks let through; it writes
  // only to the unit of `checkedHead`, the head the checks judged.
  TPostResult PostUpload(const TFirmwareSource& firmware, const TDeviceHead& checkedHead);

  // Walks `presenter`'s checks of `firmware` for the unit of `checkedHead`,
  // asking `questions` (State() is kCheckingUpload meanwhile), and posts the
  // upload to that unit only when they let it through: a refusal or a No
  // comes to no PostingJob turn.
  TUploadTurn CheckAndPostUpload(const CSessionPresenter& presenter, const TDeviceHead& checkedHead,
                                 const TFirmwareSource& firmware, IOperatorQuestions& questions);

 private:
  void StepConnected();
  void ReadHeadWhenDue();
  void GiveUpLateJob();
  TFlowState StateNow() const;

  ISessionLink& link_;
  ISessionView& view_;
  TFlowRules rules_;
  TFlowState state_ = TFlowState::kClosed;
  int steps_ = 0;
  int jobStartStep_ = 0;
  int restartsSeen_ = 0;
  bool headReadPosted_ = false;
};
