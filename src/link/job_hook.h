#pragma once
// The jobs that need the unit's head (the head read, the upload, the
// download, the EE transfers and the direct write) are run by the job layer
// above the link (src/job); the worker hands it their passes through this
// hook. The link itself runs only what needs nothing but the frame protocol:
// the speed change, LD, ST and the test.
//
// Every method runs on the worker thread, or while no worker runs.

#include "link/job_exchange.h"

class CLinkSession;

class IJobHook {
 public:
  virtual ~IJobHook() = default;
  // Binds the hook to the session whose passes it runs; called once, before any other method.
  virtual void Attach(CLinkSession& session) = 0;
  // Runs one pass of the pending job; ends it through the session when it ends.
  virtual void RunPass() = 0;
  // Takes a copy of a newly posted job's arguments.
  virtual void TakeJob(const TJobRequest& request) = 0;
  // Hands the front end the unit's head and memory table as they stand.
  virtual void PublishHead() = 0;
  // The link was lost or made afresh: what was read of the unit no longer holds; publishes the head.
  virtual void ForgetUnit() = 0;
  // The front end asked for the unit's table afresh (while no worker runs).
  virtual void ForgetTable() = 0;
  // The worker was readied or wound down: the file and firmware of the job before go (`relayToo`: and the relay).
  virtual void ForgetJob(bool relayToo) = 0;
};

// A session without a job layer: every job that needs the unit's head fails
// at once, so that a front end that forgot its job layer cannot report success.
class CNoJobHook : public IJobHook {
 public:
  void Attach(CLinkSession& session) override { session_ = &session; }
  void RunPass() override;
  void TakeJob(const TJobRequest&) override {}
  void PublishHead() override;
  void ForgetUnit() override { PublishHead(); }
  void ForgetTable() override {}
  void ForgetJob(bool) override {}

 private:
  CLinkSession* session_ = nullptr;
};
