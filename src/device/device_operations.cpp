#include "device/device_operations.h"

#include <algorithm>

#include "device/address_range.h"
#include "device/ee_transfer.h"
#include "device/family/family_of.h"
#include "device/head_read.h"
#include "device/job_context.h"
#include "device/programming.h"
#include "device/programming_common.h"

namespace {

// What an EE transfer's end means to the job: repeated, or failed for good.
// A read whose block request failed is final; a write is tried again.
TOpResult OpResultOfEe(TEeResult r, bool read) {
  switch (r) {
    case TEeResult::kDone: return TOpResult::kDone;
    case TEeResult::kNoTwiRegisters:
    case TEeResult::kBlockRefused: return TOpResult::kFailed;
    case TEeResult::kCommandFailed: return read ? TOpResult::kBlockFailed : TOpResult::kCommFailure;
    case TEeResult::kNotPossible:
    case TEeResult::kAddressNotSet:
    case TEeResult::kBlockLost: return TOpResult::kCommFailure;
  }
  return TOpResult::kCommFailure;
}

// Weight of the lock step: a real exchange with fuses, or a step that
// checks nothing on BASIC units.
constexpr int kLockWeight = 10;
constexpr int kLockWeightBasic = 1;

}  // namespace

TOpResult CUnitOperations::ReadHead(CJobContext& chan) { return ::ReadHead(chan); }
TOpResult CUnitOperations::LockBootSign(CJobContext& chan) { return ::LockBootSign(chan); }
TOpResult CUnitOperations::UploadPages(CJobContext& chan) { return ::UploadPages(chan); }
TOpResult CUnitOperations::VerifyPages(CJobContext& chan) { return ::VerifyPages(chan); }
TOpResult CUnitOperations::LockProcessor(CJobContext& chan) { return ::LockProcessor(chan); }
TOpResult CUnitOperations::FinishBoot(CJobContext& chan) { return ::FinishBoot(chan, sources_); }
TOpResult CUnitOperations::DownloadPages(CJobContext& chan) { return ::DownloadPages(chan); }
TOpResult CUnitOperations::ReadEe(CJobContext& chan) { return OpResultOfEe(::ReadEe(chan), true); }
TOpResult CUnitOperations::WriteEe(CJobContext& chan) { return OpResultOfEe(::WriteEe(chan), false); }
void CUnitOperations::EvaluateMemory(CJobContext& chan) { ::EvaluateMemory(chan); }

// SND_SPEC 0xA0 first, whose failure is the job's result; then the bytes,
// unless they would touch the protected window (the bootloader), which is
// left alone and still counts as done.
TJobResult CUnitOperations::WriteDirect(CJobContext& chan) {
  const TFrameResult r = chan.Link().CommandByte(SND_SPEC, SPEC_UPLOAD_START);
  if (r != TFrameResult::kDone) return JobResultOfExchange(r);
  const TJobRange range = chan.JobRange();
  const uint32_t start = static_cast<uint32_t>(range.start);
  const uint32_t end = start + static_cast<uint32_t>(range.length);
  if (!(end <= chan.Head().protectLow || start > chan.Head().protectHigh)) return TJobResult::kDone;
  const int pageWaitMs = TraitsOf(chan.Head().family).pageReadWaitMs;
  if (pageWaitMs > 0) chan.Link().SetReplyWait(pageWaitMs);
  const TFrameResult written = chan.Link().WriteUnitBytes(start, chan.DirectWriteBytes(), range.length);
  if (pageWaitMs > 0) chan.Link().SetReplyWait(chan.LinkTiming().readWaitMs);
  return written != TFrameResult::kDone ? TJobResult::kDirectWriteFailed : TJobResult::kDone;
}

uint32_t CUnitOperations::ImageAddressLimit(const CJobContext& chan) const {
  return TraitsOf(chan.Head().family).imageAddressLimit;
}

// The same units the page loops count in the step's progress, so that a finished
// step reads 1000.
TUploadWeights CUnitOperations::UploadWeights(const CJobContext& chan) const {
  const THexFile& image = chan.Image();
  const int p = image.pageSize;
  const int n = image.pageCount;
  const int d = image.usedPages;
  const bool basic = chan.Head().commandSetLevel == 0;
  TUploadWeights w;
  w.upload = WrittenPageUnits(p) * d + ErasedPageUnits() * (n - d);
  // Every page is read back unless the operator skips the verify; the old
  // weight of units that were never read back stays for that case.
  w.verify = basic || chan.ChecksTransfers() ? ReadPageUnits(p) * n : n * 3 + p / 4;
  w.lock = basic ? kLockWeightBasic : kLockWeight;
  return w;
}

int CUnitOperations::DownloadWeight(const CJobContext& chan) const {
  // Each page is read twice when the download is checked.
  const int reads = chan.ChecksTransfers() ? 2 : 1;
  return ReadPageUnits(chan.Image().pageSize) * chan.Image().pageCount * reads;
}

bool CUnitOperations::HasLockStep(const CJobContext& chan) const { return TraitsOf(chan.Head().family).hasLockStep; }

void CUnitOperations::PrepareDownloadForStore(CJobContext& chan) {
  FamilyOf(chan.Head()).PrepareDownloadForStore(chan.Image());
}

std::unique_ptr<CDeviceOperations> MakeDeviceOperations(THostSources sources) {
  return std::make_unique<CUnitOperations>(std::move(sources));
}
