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

  TOpResult ReadHead(CZEKchan& chan) override;
  TOpResult LockBootSign(CZEKchan& chan) override;
  TOpResult UploadPages(CZEKchan& chan) override;
  TOpResult VerifyPages(CZEKchan& chan) override;
  TOpResult LockProcessor(CZEKchan& chan) override;
  TOpResult FinishBoot(CZEKchan& chan) override;
  TOpResult DownloadPages(CZEKchan& chan) override;
  TOpResult ReadEe(CZEKchan& chan) override;
  TOpResult WriteEe(CZEKchan& chan) override;
  void EvaluateMemory(CZEKchan& chan) override;
  TJobResult WriteDirect(CZEKchan& chan) override;

  uint32_t ImageAddressLimit(const CZEKchan& chan) const override;
  TUploadWeights UploadWeights(const CZEKchan& chan) const override;
  int DownloadWeight(const CZEKchan& chan) const override;
  bool HasLockStep(const CZEKchan& chan) const override;
  void PrepareDownloadForStore(CZEKchan& chan) override;
  int AddressWidth(const CZEKchan& chan) const override;
  bool FirstPageHoldsBootVector(const CZEKchan& chan) const override;

 private:
  THostSources sources_;
};

std::unique_ptr<CDeviceOperations> MakeDeviceOperations(THostSources sources = SystemHostSources());
