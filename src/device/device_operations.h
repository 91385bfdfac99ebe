#pragma once
// The device layer's side of the job engine: the head read, the programming
// flows, the EE transfers, and what differs between the processor families.
// Every front end hands one to each channel it makes.

#include <memory>
#include <utility>

#include "device/device_ops.h"
#include "device/host_sources.h"

class CUnitOperations : public CDeviceOperations {
 public:
  explicit CUnitOperations(THostSources sources = SystemHostSources()) : sources_(std::move(sources)) {}

  TOpResult ReadHead(CJobContext& chan) override;
  TOpResult LockBootSign(CJobContext& chan) override;
  TOpResult UploadPages(CJobContext& chan) override;
  TOpResult VerifyPages(CJobContext& chan) override;
  TOpResult LockProcessor(CJobContext& chan) override;
  TOpResult FinishBoot(CJobContext& chan) override;
  TOpResult DownloadPages(CJobContext& chan) override;
  TOpResult ReadEe(CJobContext& chan) override;
  TOpResult WriteEe(CJobContext& chan) override;
  void EvaluateMemory(CJobContext& chan) override;
  TJobResult WriteDirect(CJobContext& chan) override;

  uint32_t ImageAddressLimit(const CJobContext& chan) const override;
  TUploadWeights UploadWeights(const CJobContext& chan) const override;
  int DownloadWeight(const CJobContext& chan) const override;
  bool HasLockStep(const CJobContext& chan) const override;
  void PrepareDownloadForStore(CJobContext& chan) override;

 private:
  THostSources sources_;
};

std::unique_ptr<CDeviceOperations> MakeDeviceOperations(THostSources sources = SystemHostSources());
