#pragma once
// The operations of the jobs' steps, and all that differs between processor
// families. The job runner (src/job) calls them with its job context; each
// runner has its own, so tests give every channel its own stand-ins.
//
// CDeviceOperations itself fails every step for good (result 2), so a runner
// made without the device layer cannot report success. Stand-ins derive from
// it and override what they need; the device layer's own are made by
// MakeDeviceOperations (device_operations.h).
//
// Every operation runs on the worker thread and reaches the unit only through
// the job context's link (job_context.h).

#include <cstdint>

#include "link/job_result.h"

class CJobContext;

// What a device operation reports to the job engine.
enum class TOpResult : int {
  kMismatch = -1,           // verify: a page differs from the image
  kDone = 0,                //
  kCommFailure = 1,         // the step is retried
  kFailed = 2,              // the step fails at once
  kBootloaderMismatch = 3,  // head read: the bootloader differs from its reference
  kBlockFailed = 4,         // EE read: a block request failed; the step fails at once
};

// Progress weights of the upload steps that depend on the unit and the image.
struct TUploadWeights {
  int upload = 0;
  int verify = 0;
  int lock = 0;
};

class CDeviceOperations {
 public:
  virtual ~CDeviceOperations() = default;

  // ---- the steps of the jobs ----
  virtual TOpResult ReadHead(CJobContext& chan);
  virtual TOpResult LockBootSign(CJobContext& chan);
  virtual TOpResult UploadPages(CJobContext& chan);
  virtual TOpResult VerifyPages(CJobContext& chan);
  virtual TOpResult LockProcessor(CJobContext& chan);
  virtual TOpResult FinishBoot(CJobContext& chan);
  virtual TOpResult DownloadPages(CJobContext& chan);
  virtual TOpResult ReadEe(CJobContext& chan);
  virtual TOpResult WriteEe(CJobContext& chan);
  // Fills the channel's memory table from its head (EE size, BIN length limit).
  virtual void EvaluateMemory(CJobContext& chan);
  // The body of JOB_WRDIRECT; its jobResult.
  virtual TJobResult WriteDirect(CJobContext& chan);

  // ---- what the job engine asks about the unit ----
  // The highest address + 1 that a firmware file may use for this unit.
  virtual uint32_t ImageAddressLimit(const CJobContext& chan) const;
  virtual TUploadWeights UploadWeights(const CJobContext& chan) const;
  virtual int DownloadWeight(const CJobContext& chan) const;
  // False for units whose lock step is skipped.
  virtual bool HasLockStep(const CJobContext& chan) const;
  // Turns the downloaded image into what the HEX file is to hold.
  virtual void PrepareDownloadForStore(CJobContext& chan);
};
