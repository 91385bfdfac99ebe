#pragma once
// The job layer: runs every job that needs the unit's head (the head read,
// the upload, the download, the EE transfers and the direct write) for the
// link's worker, one pass at a time, over the device layer's operations. It
// owns the job context (the head, the image, the EE buffer and the job's
// arguments) that every device step works on.
//
// A pass runs the steps the job's phase reaches; a step that fails with a
// communication failure leaves its phase, so that the next pass repeats it
// (kStepRetries times), and a step that fails for good ends the job.

#include <memory>

#include "device/device_ops.h"
#include "device/job_context.h"
#include "job/job_steps.h"
#include "link/job_hook.h"
#include "link/link_session.h"

class CJobRunner : public IJobHook {
 public:
  // `operations`: the device layer's (null: every step fails for good).
  explicit CJobRunner(std::unique_ptr<CDeviceOperations> operations);

  void Attach(CLinkSession& session) override;
  void RunPass() override;
  void TakeJob(const TJobRequest& request) override { job_->TakeArguments(request); }
  void PublishHead() override;
  void ForgetUnit() override;
  void ForgetTable() override { job_->Head().tableState = TABLE_NOT_READ; }
  void ForgetJob(bool relayToo) override;

  // What the running or last job worked on (tests look at the head and image).
  CJobContext& Context() { return *job_; }

 private:
  // ---- the passes' frame ----
  void RunHeadRead();
  bool CheckedUnitAnswered();
  void RunJobSteps();
  // Phase `p` is the running job's, and the pass still works for it.
  bool AtPhase(int p) const;
  // From a transition phase to the next working one.
  void Transition();
  // Runs `step` when the job stands at its phase; false when the pass ends.
  bool RunStep(const TJobStep& step);
  bool StepSucceeded(TOpResult r, const char* failMessage);
  void SetWeights(std::initializer_list<int> weights, int counted);

  // ---- the jobs ----
  void RunUploadSteps();
  bool LoadUploadImage();
  bool RunVerifyStep();
  void RunDownloadSteps();
  void RunEeReadSteps();
  void RunEeWriteSteps();
  void FormatEeText(const char* verb);
  bool ClampEeRange();
  void StoreBinFile();
  bool LoadBinFile();

  std::unique_ptr<CDeviceOperations> ops_;
  CLinkSession* session_ = nullptr;
  std::unique_ptr<CJobContext> job_;
  // Mismatches of the upload's read-back since its boot sign was locked.
  int verifyFailures_ = 0;
};

// The job layer over the device layer's own operations.
std::unique_ptr<CJobRunner> MakeJobRunner();
// The job layer over `operations` (tests: stand-ins).
std::unique_ptr<CJobRunner> MakeJobRunner(std::unique_ptr<CDeviceOperations> operations);
