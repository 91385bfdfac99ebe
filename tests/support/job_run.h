#pragma once
// How a job that a test posted and waited for came out: its jobResult, or
// why there is none (the post was refused, or the job did not end in time).
// It compares equal to a TJobResult only when the job ran and ended so.

#include <functional>
#include <ostream>

#include "link/job_result.h"
#include "link/post_result.h"
#include "link/zek_chan.h"
#include "tests/support/result_print.h"
#include "tests/support/wait_for.h"

struct TJobRun {
  TPostResult posted = TPostResult::kDone;
  bool timedOut = false;
  TJobResult result = TJobResult::kBrokenOff;

  bool operator==(TJobResult r) const { return posted == TPostResult::kDone && !timedOut && result == r; }
};

inline TJobRun JobRefused(TPostResult posted) { return {posted, false, TJobResult::kBrokenOff}; }
inline TJobRun JobTimedOut() { return {TPostResult::kDone, true, TJobResult::kBrokenOff}; }
inline TJobRun JobEnded(TJobResult result) { return {TPostResult::kDone, false, result}; }

inline void PrintTo(const TJobRun& run, std::ostream* os) {
  if (run.posted != TPostResult::kDone)
    *os << "post refused with " << ResultNumber(run.posted);
  else if (run.timedOut)
    *os << "job still pending at its time limit";
  else
    *os << "jobResult " << ResultNumber(run.result);
}

// Posts with `post` (which returns the post's result) and waits for the job
// to end; a job still pending after `limitMs` of wall time counts as timed out.
inline TJobRun RunPostedJob(CZEKchan& chan, const std::function<TPostResult(CZEKchan&)>& post, int limitMs) {
  const TPostResult posted = post(chan);
  if (posted != TPostResult::kDone) return JobRefused(posted);
  if (!WaitFor([&] { return chan.JobPending() == 0; }, limitMs)) return JobTimedOut();
  return JobEnded(chan.JobResult());
}
