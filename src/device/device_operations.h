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

  TOpResult ReadHead(CLinkSession& chan) override;
  TOpResult LockBootSign(CLinkSession& chan) override;
  TOpResult UploadPages(CLinkSession& chan) override;
  TOpResult VerifyPages(CLinkSession& chan) override;
  TOpResult LockProcessor(CLinkSession& chan) override;
  TOpResult FinishBoot(CLinkSession& chan) override;
  TOpResult DownloadPages(CLinkSession& chan) override;
  TOpResult ReadEe(CLinkSession& chan) override;
  TOpResult WriteEe(CLinkSession& chan) override;
  void EvaluateMemory(CLinkSession& chan) override;
  TJobResult WriteDirect(CLinkSession& chan) override;

  uint32_t ImageAddressLimit(const CLinkSession& chan) const override;
  TUploadWeights UploadWeights(const CLinkSession& chan) const override;
  int DownloadWeight(const CLinkSession& chan) const override;
  bool HasLockStep(const CLinkSession& chan) const override;
  void PrepareDownloadForStore(CLinkSession& chan) override;
  int AddressWidth(const CLinkSession& chan) const override;
  bool FirstPageHoldsBootVector(const CLinkSession& chan) const override;

 private:
  THostSources sources_;
};

std::unique_ptr<CDeviceOperations> MakeDeviceOperations(THostSources sources = SystemHostSources());
