#pragma once
// The device layer's side of the job engine: the head read, the programming
// flows, the EE transfers, and what differs between the processor families.
// Every front end hands one to each channel it makes.

#include <memory>
#include <utility>

#include "device/host_sources.h"

#include "link/device_ops.h"

class CUnitOperations : public CDeviceOperations {
 public:
  explicit CUnitOperations(THostSources sources = SystemHostSources()) : sources_(std::move(sources)) {}

  TOpResult ReadHead(CUnitLink& chan) override;
  TOpResult LockBootSign(CUnitLink& chan) override;
  TOpResult UploadPages(CUnitLink& chan) override;
  TOpResult VerifyPages(CUnitLink& chan) override;
  TOpResult LockProcessor(CUnitLink& chan) override;
  TOpResult FinishBoot(CUnitLink& chan) override;
  TOpResult DownloadPages(CUnitLink& chan) override;
  TOpResult ReadEe(CUnitLink& chan) override;
  TOpResult WriteEe(CUnitLink& chan) override;
  void EvaluateMemory(CUnitLink& chan) override;
  TJobResult WriteDirect(CUnitLink& chan) override;

  uint32_t ImageAddressLimit(const CUnitLink& chan) const override;
  TUploadWeights UploadWeights(const CUnitLink& chan) const override;
  int DownloadWeight(const CUnitLink& chan) const override;
  bool HasLockStep(const CUnitLink& chan) const override;
  void PrepareDownloadForStore(CUnitLink& chan) override;

 private:
  THostSources sources_;
};

std::unique_ptr<CDeviceOperations> MakeDeviceOperations(THostSources sources = SystemHostSources());
