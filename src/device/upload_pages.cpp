// The first two device phases of an upload: clear the run mark, then write
// the pages.

#include <algorithm>

#include "device/family/family_of.h"
#include "device/job_context.h"
#include "device/memory_layout.h"
#include "device/page_check.h"
#include "device/programming.h"
#include "device/programming_common.h"

namespace {

constexpr uint32_t kNoPreviousPage = 0xFFFFFFFFu;
constexpr TOpResult kDone = TOpResult::kDone;
constexpr TOpResult kFailed = TOpResult::kCommFailure;

bool PageHoldsData(const THexFile& image, uint32_t address, int pageSize) {
  const uint32_t index = address / static_cast<uint32_t>(pageSize);
  if (image.pageMap && image.pageSize == pageSize && index < static_cast<uint32_t>(image.pageCount))
    return image.pageMap[index] != 0;
  const uint8_t* page = image.data.get() + address;
  return std::any_of(page, page + pageSize, [](uint8_t b) { return b != 0xFF; });
}

// Some families answer their page operations late.
class CPageWait {
 public:
  explicit CPageWait(CJobContext& chan) : chan_(chan), waitMs_(TraitsOf(chan.Head().family).pageReadWaitMs) {
    if (waitMs_ > 0) chan_.Link().SetReplyWait(waitMs_);
  }
  ~CPageWait() {
    if (waitMs_ > 0) chan_.Link().SetReplyWait(chan_.LinkTiming().readWaitMs);
  }

 private:
  CJobContext& chan_;
  int waitMs_;
};

// One page of the upload; `last` is the end of the page written before it.
TOpResult UploadOnePage(CJobContext& chan, uint32_t address, uint32_t& last, bool holdsData) {
  const int pageSize = chan.Head().pageSize;
  const uint32_t size = chan.Image().size;
  const uint8_t* bytes = chan.Image().data.get() + address;
  CPageWait wait(chan);
  if (address + static_cast<uint32_t>(pageSize) > size) {
    // The rest of the unit's last page (note, HW table) stays as it is.
    return chan.Link().WriteUnitBytes(address, bytes, static_cast<int>(size - address)) != TFrameResult::kDone ? kFailed
                                                                                                               : kDone;
  }
  // A first page that carries the jump into the bootloader goes through the
  // page write that keeps those 8 bytes even when empty, never through a
  // bare erase.
  const bool bootVectorPage = address == 0 && TraitsOf(chan.Head().family).firstPageHoldsBootVector;
  if (holdsData || bootVectorPage) {
    if (chan.Link().WriteUnitPage(address, last, bytes, pageSize) != TFrameResult::kDone) return kFailed;
    last = address + static_cast<uint32_t>(pageSize);
    return kDone;
  }
  if (chan.Link().SetUnitAddress(address, PAGE_ERPG) != TFrameResult::kDone) return kFailed;
  last = address;
  return kDone;
}

// A page whose ACK is in doubt is read back at once and written again when
// it differs: it is cheaper to find it now than after the pages behind it,
// which the verify would then write all over again. The verify still reads
// every page; a page that does not take after two more writes is left to it.
TOpResult RecheckPage(CJobContext& chan, uint32_t address) {
  if (address == kNoPreviousPage || PageInBootArea(chan.Head(), address, chan.Head().pageSize)) return kDone;
  const int pageSize = chan.Head().pageSize;
  const uint32_t size = chan.Image().size;
  for (int writes = 0;; ++writes) {
    const TPageCheck check = CheckWrittenPage(chan, address);
    if (check == TPageCheck::kReadFailed) return kFailed;
    if (check == TPageCheck::kMatches || writes == 2) return kDone;
    const bool holdsData = PageHoldsData(chan.Image(), address, std::min<int>(pageSize, static_cast<int>(size - address)));
    uint32_t last = kNoPreviousPage;
    if (UploadOnePage(chan, address, last, holdsData) != kDone) return kFailed;
  }
}

}  // namespace

TOpResult LockBootSign(CJobContext& chan) { return FamilyOf(chan.Head()).LockBootSign(chan); }

TOpResult UploadPages(CJobContext& chan) {
  if (!ImageReady(chan)) return TOpResult::kFailed;
  const bool checks = chan.ChecksTransfers();
  chan.Link().TakeAnswerDoubt();
  if (TraitsOf(chan.Head().family).announcesUploadBeforePages &&
      chan.Link().CommandByte(SND_SPEC, SPEC_UPLOAD_START) != TFrameResult::kDone)
    return kFailed;
  const int pageSize = chan.Head().pageSize;
  const uint32_t size = chan.Image().size;
  const uint32_t first = static_cast<uint32_t>(chan.Image().programStart);
  uint32_t last = kNoPreviousPage;
  uint32_t previous = kNoPreviousPage;  // the page done before this one
  int units = 0;
  uint32_t start = first;
  // A repeated step goes on from the page that failed: the pages before it
  // were acknowledged, and the failed one is written again from its address.
  // The failure may be the first sign that the page before it was not
  // written as its ACK said, so that one is read back first.
  if (const TResumePoint resume = chan.ResumePoint(); chan.StepRetries() > 0 && resume.address >= 0) {
    start = static_cast<uint32_t>(resume.address);
    units = resume.units;
    if (checks && start >= first + static_cast<uint32_t>(pageSize) &&
        RecheckPage(chan, start - static_cast<uint32_t>(pageSize)) != kDone)
      return kFailed;
    chan.Link().TakeAnswerDoubt();
  }
  for (uint32_t a = start; a < size; a += static_cast<uint32_t>(pageSize)) {
    if (chan.StopAsked()) return kDone;
    chan.SetStepProgress(units);
    // An SH-2 image reaches the end of flash, over the bootloader.
    if (PageInBootArea(chan.Head(), a, pageSize)) continue;
    const bool holdsData = PageHoldsData(chan.Image(), a, std::min<int>(pageSize, static_cast<int>(size - a)));
    if (UploadOnePage(chan, a, last, holdsData) != kDone) {
      chan.SetResumePoint({a, units});
      return kFailed;
    }
    if (checks && chan.Link().TakeAnswerDoubt()) {
      if (RecheckPage(chan, previous) != kDone || RecheckPage(chan, a) != kDone) {
        chan.SetResumePoint({a, units});
        return kFailed;
      }
      chan.Link().TakeAnswerDoubt();
      last = kNoPreviousPage;  // the reads moved the unit's address
    }
    previous = a;
    units += holdsData ? WrittenPageUnits(pageSize) : ErasedPageUnits();
  }
  chan.SetStepProgress(units);
  return kDone;
}
