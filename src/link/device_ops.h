#pragma once
// The job engine runs in the link layer, but most of its steps, and all that
// differs between processor families, live in the device layer above it. The
// front end that makes a channel hands it the device layer's operations
// (CZEKchan's constructor or SetDeviceOperations, before StartThread); each
// channel has its own, so tests give every channel its own stand-ins.
//
// A channel without operations runs on CDeviceOperations itself: every step
// fails for good (result 2), so a front end that forgot them cannot report
// success. Stand-ins derive from it and override what they need.
//
// Every operation runs on the worker thread and sees the channel only as a
// CUnitLink (unit_link.h).

#include <cstdint>

#include "link/job_result.h"

class CUnitLink;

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
  virtual TOpResult ReadHead(CUnitLink& chan);
  virtual TOpResult LockBootSign(CUnitLink& chan);
  virtual TOpResult UploadPages(CUnitLink& chan);
  virtual TOpResult VerifyPages(CUnitLink& chan);
  virtual TOpResult LockProcessor(CUnitLink& chan);
  virtual TOpResult FinishBoot(CUnitLink& chan);
  virtual TOpResult DownloadPages(CUnitLink& chan);
  virtual TOpResult ReadEe(CUnitLink& chan);
  virtual TOpResult WriteEe(CUnitLink& chan);
  // Fills the channel's memory table from its head (EE size, BIN length limit).
  virtual void EvaluateMemory(CUnitLink& chan);
  // The body of JOB_WRDIRECT; its jobResult.
  virtual TJobResult WriteDirect(CUnitLink& chan);

  // ---- what the job engine asks about the unit ----
  // The highest address + 1 that a firmware file may use for this unit.
  virtual uint32_t ImageAddressLimit(const CUnitLink& chan) const;
  virtual TUploadWeights UploadWeights(const CUnitLink& chan) const;
  virtual int DownloadWeight(const CUnitLink& chan) const;
  // False for units whose lock step is skipped.
  virtual bool HasLockStep(const CUnitLink& chan) const;
  // Turns the downloaded image into what the HEX file is to hold.
  virtual void PrepareDownloadForStore(CUnitLink& chan);
};
