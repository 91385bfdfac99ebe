#pragma once
// The working steps of the jobs as data: what the operator sees while a step
// runs, the device operation it runs, what the operator is told when it fails
// for good, and whether a stop ends the pass before its result is judged.
// Every step is repeated on a communication failure (kStepRetries times) and
// ends the job at once on any other failure. The steps that are more than one
// operation (loading the HEX file, the read-back with its second chance, the
// stores of the files) are the runner's own (job_runner.cpp).
//
// The progress weights are not in the rows: a job has one per progress slot
// (phase / 2), most of them known only once the unit and its image are (the
// pages to write and verify, the lock step, the EE range), and several slots
// (the head read, Load HEX, the stores) are no row here. Each job kind sets
// its list at the one point where it knows them (job_kinds.cpp).

#include "device/device_ops.h"
#include "link/job_texts.h"
#include "link/zek_protocol.h"

class CJobContext;

struct TJobStep {
  int phase;
  const char* text;
  TOpResult (CDeviceOperations::*operation)(CJobContext&);
  const char* failure;
  bool stopEndsPass;
};

namespace job_step {

// The upload, after its HEX file is loaded.
inline constexpr TJobStep kLockBootSign{PHASE_LOCK_BOOT_SIGN, job_text::kLockBootSign, &CDeviceOperations::LockBootSign,
                                        job_text::kBootLockFailed, false};
inline constexpr TJobStep kUpload{PHASE_UPLOADING, job_text::kUploading, &CDeviceOperations::UploadPages,
                                  job_text::kUploadFailed, true};
inline constexpr TJobStep kLockProcessor{PHASE_LOCK_PROCESSOR, job_text::kLockProcessor,
                                         &CDeviceOperations::LockProcessor, job_text::kLockFusesFailed, false};
inline constexpr TJobStep kFinishBoot{PHASE_FINISH_BOOT, job_text::kFinishBoot, &CDeviceOperations::FinishBoot,
                                      job_text::kFinishFailed, true};
// The download's transfer.
inline constexpr TJobStep kDownload{PHASE_TRANSFER, job_text::kDownloading, &CDeviceOperations::DownloadPages,
                                    job_text::kDownloadFailed, true};
// The EE transfers; their operator text names the range (FormatEeText).
inline constexpr TJobStep kEeRead{PHASE_TRANSFER, nullptr, &CDeviceOperations::ReadEe, job_text::kEeReadFailed, true};
inline constexpr TJobStep kEeWrite{PHASE_TRANSFER, nullptr, &CDeviceOperations::WriteEe, job_text::kEeWriteFailed,
                                   true};

}  // namespace job_step
