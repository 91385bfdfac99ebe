#include "device/device_operations.h"

#include <algorithm>

#include "device/address_range.h"
#include "device/ee_transfer.h"
#include "device/family/unit_family.h"
#include "device/head_read.h"
#include "device/programming.h"
#include "device/programming_common.h"
#include "link/link_session.h"

namespace {

TOpResult AsOpResult(int r) { return static_cast<TOpResult>(r); }

// Weight of the lock step: a real exchange with fuses, or a step that
// checks nothing on BASIC units.
constexpr int kLockWeight = 10;
constexpr int kLockWeightBasic = 1;

}  // namespace

TOpResult CUnitOperations::ReadHead(CLinkSession& chan) { return AsOpResult(::ReadHead(chan)); }
TOpResult CUnitOperations::LockBootSign(CLinkSession& chan) { return AsOpResult(::LockBootSign(chan)); }
TOpResult CUnitOperations::UploadPages(CLinkSession& chan) { return AsOpResult(::UploadPages(chan)); }
TOpResult CUnitOperations::VerifyPages(CLinkSession& chan) { return AsOpResult(::VerifyPages(chan)); }
TOpResult CUnitOperations::LockProcessor(CLinkSession& chan) { return AsOpResult(::LockProcessor(chan)); }
TOpResult CUnitOperations::FinishBoot(CLinkSession& chan) { return AsOpResult(::FinishBoot(chan, sources_)); }
TOpResult CUnitOperations::DownloadPages(CLinkSession& chan) { return AsOpResult(::DownloadPages(chan)); }
TOpResult CUnitOperations::ReadEe(CLinkSession& chan) { return AsOpResult(::ReadEe(chan)); }
TOpResult CUnitOperations::WriteEe(CLinkSession& chan) { return AsOpResult(::WriteEe(chan)); }
void CUnitOperations::EvaluateMemory(CLinkSession& chan) { ::EvaluateMemory(chan); }

// SND_SPEC 0xA0 first, whose failure is the job's result; then the bytes,
// unless they would touch the protected window (the bootloader), which is
// left alone and still counts as done.
TJobResult CUnitOperations::WriteDirect(CLinkSession& chan) {
  const TFrameResult r = chan.SendCmdByte(SND_SPEC, SPEC_UPLOAD_START);
  if (r != TFrameResult::kDone) return JobResultOfExchange(r);
  const uint32_t start = static_cast<uint32_t>(chan.rangeStart);
  const uint32_t end = start + static_cast<uint32_t>(chan.rangeLength);
  if (!(end <= chan.head.protectLow || start > chan.head.protectHigh)) return TJobResult::kDone;
  const int pageWaitMs = FamilyOf(chan.head).PageReadWaitMs();
  if (pageWaitMs > 0) chan.SetReadTimeout(pageWaitMs);
  const TFrameResult written = chan.WriteAt(start, chan.jobData, chan.rangeLength);
  if (pageWaitMs > 0) chan.SetReadTimeout(chan.Timing().readWaitMs);
  return written != TFrameResult::kDone ? TJobResult::kDirectWriteFailed : TJobResult::kDone;
}

uint32_t CUnitOperations::ImageAddressLimit(const CLinkSession& chan) const {
  return FamilyOf(chan.head).ImageAddressLimit();
}

// The same units the page loops count in phaseProgress, so that a finished
// step reads 1000.
TUploadWeights CUnitOperations::UploadWeights(const CLinkSession& chan) const {
  const THexFile& image = chan.image;
  const int p = image.pageSize;
  const int n = image.pageCount;
  const int d = image.usedPages;
  const bool basic = chan.head.commandSetLevel == 0;
  TUploadWeights w;
  w.upload = WrittenPageUnits(p) * d + ErasedPageUnits() * (n - d);
  // Units that verify as they write only ask for a page count.
  w.verify = basic ? ReadPageUnits(p) * n : n * 3 + p / 4;
  w.lock = basic ? kLockWeightBasic : kLockWeight;
  return w;
}

int CUnitOperations::DownloadWeight(const CLinkSession& chan) const {
  return ReadPageUnits(chan.image.pageSize) * chan.image.pageCount;
}

bool CUnitOperations::HasLockStep(const CLinkSession& chan) const { return FamilyOf(chan.head).HasLockStep(); }

void CUnitOperations::PrepareDownloadForStore(CLinkSession& chan) { FamilyOf(chan.head).PrepareDownloadForStore(chan.image); }

int CUnitOperations::AddressWidth(const CLinkSession& chan) const {
  return SetAddressWidth(chan.head);
}

bool CUnitOperations::FirstPageHoldsBootVector(const CLinkSession& chan) const {
  return FamilyOf(chan.head).FirstPageHoldsBootVector();
}

std::unique_ptr<CDeviceOperations> MakeDeviceOperations(THostSources sources) {
  return std::make_unique<CUnitOperations>(std::move(sources));
}
