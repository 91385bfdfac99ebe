#include "device/device_ops.h"

#include "device/job_context.h"

TOpResult CDeviceOperations::ReadHead(CJobContext&) { return TOpResult::kFailed; }
TOpResult CDeviceOperations::LockBootSign(CJobContext&) { return TOpResult::kFailed; }
TOpResult CDeviceOperations::UploadPages(CJobContext&) { return TOpResult::kFailed; }
TOpResult CDeviceOperations::VerifyPages(CJobContext&) { return TOpResult::kFailed; }
TOpResult CDeviceOperations::LockProcessor(CJobContext&) { return TOpResult::kFailed; }
TOpResult CDeviceOperations::FinishBoot(CJobContext&) { return TOpResult::kFailed; }
TOpResult CDeviceOperations::DownloadPages(CJobContext&) { return TOpResult::kFailed; }
TOpResult CDeviceOperations::ReadEe(CJobContext&) { return TOpResult::kFailed; }
TOpResult CDeviceOperations::WriteEe(CJobContext&) { return TOpResult::kFailed; }
// Leaves the memory table as it is.
void CDeviceOperations::EvaluateMemory(CJobContext&) {}
TJobResult CDeviceOperations::WriteDirect(CJobContext&) { return TJobResult::kStepFailed; }

// The full 32-bit range, so no image is rejected for its addresses.
uint32_t CDeviceOperations::ImageAddressLimit(const CJobContext&) const { return 0xFFFFFFFFu; }
// All three weights are 0.
TUploadWeights CDeviceOperations::UploadWeights(const CJobContext&) const { return {}; }
int CDeviceOperations::DownloadWeight(const CJobContext&) const { return 0; }
// The lock step stays in the flow, and it fails there through LockProcessor unless that is
// overridden.
bool CDeviceOperations::HasLockStep(const CJobContext&) const { return true; }
void CDeviceOperations::PrepareDownloadForStore(CJobContext&) {}
