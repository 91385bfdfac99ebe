#pragma once
// How a job ended (the channel's jobResult). The numbers are what the front
// ends report and print, so they stay fixed; ResultNumber gives the number.

#include "link/frame_result.h"

enum class TJobResult : int {
  kBrokenOff = -1,     // the worker was stopped, or the link was lost before the job began
  kDone = 0,
  kHeadReadFailed = 1,  // any job that starts with the head read
  kStepFailed = 2,      // a later step of upload, download or the EE jobs, file errors included
  kHexNotLoaded = 3,    // upload: the firmware file could not be loaded
  kCommandFailed = 4,   // LD and ST: the load or store command itself failed
  // Upload: the job's head read met another unit than the one the checks
  // before it were made for; nothing was written.
  kOtherUnit = 5,
  // The same numbers as they read for the jobs that run without a head read.
  kDirectWriteFailed = 1,  // JOB_WRDIRECT: the bytes were not written
  kAddressNotSet = 3,      // LD and ST
};

constexpr int ResultNumber(TJobResult r) { return static_cast<int>(r); }

// JOB_WRDIRECT and leaving the tunnel end with the number of the exchange
// that failed.
constexpr TJobResult JobResultOfExchange(TFrameResult r) { return static_cast<TJobResult>(ResultNumber(r)); }

// JOB_ST ends as its StoreByte did.
constexpr TJobResult JobResultOfStore(TByteResult r) {
  switch (r) {
    case TByteResult::kDone: return TJobResult::kDone;
    case TByteResult::kAddressNotSet: return TJobResult::kAddressNotSet;
    case TByteResult::kCommandFailed: return TJobResult::kCommandFailed;
  }
  return TJobResult::kCommandFailed;
}
