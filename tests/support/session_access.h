#pragma once
// Tests look at what a channel's worker holds (the head it read, the image it
// loaded, the frame state) once its job has ended, or while the test itself
// runs the worker's passes. The front ends have no such way in.

#include "device/job_context.h"
#include "job/job_runner.h"
#include "link/link_session.h"
#include "link/zek_chan.h"

class CSessionAccess {
 public:
  static CLinkSession& Session(CZEKchan& chan) { return *chan.session_; }

  // The worker's own state that no interface shows: the port it holds, the
  // frame bookkeeping, the idle checks and the running job's value.
  static std::unique_ptr<CSerialPort>& Port(CLinkSession& s) { return s.port_.port_; }
  static TPortSettings& SavedSettings(CLinkSession& s) { return s.port_.saved_; }
  static int& ReadTimeout(CLinkSession& s) { return s.port_.readTimeout_; }
  static int& PortNumber(CLinkSession& s) { return s.port_.number_; }
  static int& ExpectedIndex(CLinkSession& s) { return s.frames_.expectedIndex_; }
  static int& TunnelProbe(CLinkSession& s) { return s.frames_.tunnelProbe_; }
  static int& IdlePolls(CLinkSession& s) { return s.idlePolls; }
  static uint8_t* TxFrame(CLinkSession& s) { return s.frames_.txFrame_; }
  static uint8_t* RxFrame(CLinkSession& s) { return s.frames_.rxFrame_; }
  static int& JobValue(CLinkSession& s) { return s.jobValue; }
};

inline CLinkSession& SessionOf(CZEKchan& chan) { return CSessionAccess::Session(chan); }
// A session the test drives itself is its own inside; a device step's link is
// the session that runs it.
inline CLinkSession& SessionOf(CLinkSession& session) { return session; }
inline CLinkSession& SessionOf(CJobContext& job) { return dynamic_cast<CLinkSession&>(job.Link()); }

// What the job layer of a session made with MakeJobRunner works on: the head
// it read, the image it loaded, the job's arguments.
inline CJobContext& JobOf(CLinkSession& session) { return dynamic_cast<CJobRunner&>(session.JobHook()).Context(); }
inline CJobContext& JobOf(CZEKchan& chan) { return JobOf(SessionOf(chan)); }
inline CJobContext& JobOf(CJobContext& job) { return job; }

// A job's arguments as a test sets them (what the worker would take of a post).
inline void TakeRange(CJobContext& job, int start, int length) {
  TJobRequest request;
  request.rangeStart = start;
  request.rangeLength = length;
  job.TakeArguments(request);
}
inline void TakeFirmware(CJobContext& job, TFirmwareSource firmware) {
  TJobRequest request;
  request.firmware = std::move(firmware);
  job.TakeArguments(request);
}
