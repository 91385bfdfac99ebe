// The first two device phases of an upload: clear the run mark, then write
// the pages.

#include <algorithm>

#include "device/family/unit_family.h"
#include "device/memory_layout.h"
#include "device/page_check.h"
#include "device/programming.h"
#include "device/programming_common.h"
#include "link/unit_link.h"

namespace {

constexpr uint32_t kNoPreviousPage = 0xFFFFFFFFu;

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
  explicit CPageWait(CUnitLink& chan) : chan_(chan), waitMs_(FamilyOf(chan.Head()).PageReadWaitMs()) {
    if (waitMs_ > 0) chan_.SetReplyWait(waitMs_);
  }
  ~CPageWait() {
    if (waitMs_ > 0) chan_.SetReplyWait(chan_.LinkTiming().readWaitMs);
  }

 private:
  CUnitLink& chan_;
  int waitMs_;
};

// One page of the upload; `last` is the end of the page written before it.
int UploadOnePage(CUnitLink& chan, uint32_t address, uint32_t& last, bool holdsData) {
  const int pageSize = chan.Head().pageSize;
  const uint32_t size = chan.Image().size;
  const uint8_t* bytes = chan.Image().data.get() + address;
  CPageWait wait(chan);
  if (address + static_cast<uint32_t>(pageSize) > size) {
    // The rest of the unit's last page (note, HW table) stays as it is.
    return chan.WriteUnitBytes(address, bytes, static_cast<int>(size - address)) != TFrameResult::kDone ? 1 : 0;
  }
  // A first page that carries the jump into the bootloader goes through the
  // page write that keeps those 8 bytes even when empty, never through a
  // bare erase.
  const bool bootVectorPage = address == 0 && FamilyOf(chan.Head()).FirstPageHoldsBootVector();
  if (holdsData || bootVectorPage) {
    if (chan.WriteUnitPage(address, last, bytes, pageSize) != TFrameResult::kDone) return 1;
    last = address + static_cast<uint32_t>(pageSize);
    return 0;
  }
  if (chan.SetUnitAddress(address, PAGE_ERPG) != TFrameResult::kDone) return 1;
  last = address;
  return 0;
}

// A page whose ACK is in doubt is read back at once and written again when
// it differs: it is cheaper to find it now than after the pages behind it,
// which the verify would then write all over again. The verify still reads
// every page; a page that does not take after two more writes is left to it.
int RecheckPage(CUnitLink& chan, uint32_t address) {
  if (address == kNoPreviousPage || PageInBootArea(chan.Head(), address, chan.Head().pageSize)) return 0;
  const int pageSize = chan.Head().pageSize;
  const uint32_t size = chan.Image().size;
  for (int writes = 0;; ++writes) {
    const TPageCheck check = CheckWrittenPage(chan, address);
    if (check == TPageCheck::kReadFailed) return 1;
    if (check == TPageCheck::kMatches || writes == 2) return 0;
    const bool holdsData = PageHoldsData(chan.Image(), address, std::min<int>(pageSize, static_cast<int>(size - address)));
    uint32_t last = kNoPreviousPage;
    if (UploadOnePage(chan, address, last, holdsData) != 0) return 1;
  }
}

}  // namespace

int LockBootSign(CUnitLink& chan) { return FamilyOf(chan.Head()).LockBootSign(chan); }

int UploadPages(CUnitLink& chan) {
  if (!ImageReady(chan)) return 2;
  const bool checks = chan.ChecksTransfers();
  chan.TakeAnswerDoubt();
  if (FamilyOf(chan.Head()).AnnouncesUploadBeforePages() &&
      chan.CommandByte(SND_SPEC, SPEC_UPLOAD_START) != TFrameResult::kDone)
    return 1;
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
        RecheckPage(chan, start - static_cast<uint32_t>(pageSize)) != 0)
      return 1;
    chan.TakeAnswerDoubt();
  }
  for (uint32_t a = start; a < size; a += static_cast<uint32_t>(pageSize)) {
    if (chan.StopAsked()) return 0;
    chan.SetStepProgress(units);
    // An SH-2 image reaches the end of flash, over the bootloader.
    if (PageInBootArea(chan.Head(), a, pageSize)) continue;
    const bool holdsData = PageHoldsData(chan.Image(), a, std::min<int>(pageSize, static_cast<int>(size - a)));
    if (UploadOnePage(chan, a, last, holdsData) != 0) {
      chan.SetResumePoint({a, units});
      return 1;
    }
    if (checks && chan.TakeAnswerDoubt()) {
      if (RecheckPage(chan, previous) != 0 || RecheckPage(chan, a) != 0) {
        chan.SetResumePoint({a, units});
        return 1;
      }
      chan.TakeAnswerDoubt();
      last = kNoPreviousPage;  // the reads moved the unit's address
    }
    previous = a;
    units += holdsData ? WrittenPageUnits(pageSize) : ErasedPageUnits();
  }
  chan.SetStepProgress(units);
  return 0;
}
