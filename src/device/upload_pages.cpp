// The first two device phases of an upload: clear the run mark, then write
// the pages.

#include <algorithm>

#include "device/family/unit_family.h"
#include "device/memory_layout.h"
#include "device/programming.h"
#include "device/programming_common.h"
#include "link/link_session.h"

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
  explicit CPageWait(CLinkSession& chan) : chan_(chan), waitMs_(FamilyOf(chan.head).PageReadWaitMs()) {
    if (waitMs_ > 0) chan_.SetReadTimeout(waitMs_);
  }
  ~CPageWait() {
    if (waitMs_ > 0) chan_.SetReadTimeout(chan_.Timing().readWaitMs);
  }

 private:
  CLinkSession& chan_;
  int waitMs_;
};

// One page of the upload; `last` is the end of the page written before it.
int UploadOnePage(CLinkSession& chan, uint32_t address, uint32_t& last, bool holdsData) {
  const int pageSize = chan.head.pageSize;
  const uint32_t size = chan.image.size;
  const uint8_t* bytes = chan.image.data.get() + address;
  CPageWait wait(chan);
  if (address + static_cast<uint32_t>(pageSize) > size) {
    // The rest of the unit's last page (note, HW table) stays as it is.
    return chan.WriteAt(address, bytes, static_cast<int>(size - address)) != TFrameResult::kDone ? 1 : 0;
  }
  // A first page that carries the jump into the bootloader goes through the
  // page write that keeps those 8 bytes even when empty, never through a
  // bare erase.
  const bool bootVectorPage = address == 0 && FamilyOf(chan.head).FirstPageHoldsBootVector();
  if (holdsData || bootVectorPage) {
    if (chan.WritePage(address, last, bytes, pageSize) != TFrameResult::kDone) return 1;
    last = address + static_cast<uint32_t>(pageSize);
    return 0;
  }
  if (chan.SetAddress(address, PAGE_ERPG) != TFrameResult::kDone) return 1;
  last = address;
  return 0;
}

}  // namespace

int LockBootSign(CLinkSession& chan) { return FamilyOf(chan.head).LockBootSign(chan); }

int UploadPages(CLinkSession& chan) {
  if (!ImageReady(chan)) return 2;
  if (FamilyOf(chan.head).AnnouncesUploadBeforePages() &&
      chan.SendCmdByte(SND_SPEC, SPEC_UPLOAD_START) != TFrameResult::kDone)
    return 1;
  const int pageSize = chan.head.pageSize;
  const uint32_t size = chan.image.size;
  uint32_t last = kNoPreviousPage;
  int units = 0;
  uint32_t start = static_cast<uint32_t>(chan.image.programStart);
  // A repeated step goes on from the page that failed: the pages before it
  // were acknowledged, and the failed one is written again from its address.
  if (chan.retryCount > 0 && chan.resumeAddress >= 0) {
    start = static_cast<uint32_t>(chan.resumeAddress);
    units = chan.resumeUnits;
  }
  for (uint32_t a = start; a < size; a += static_cast<uint32_t>(pageSize)) {
    if (chan.StopRequested()) return 0;
    chan.SetPhaseProgress(units);
    // An SH-2 image reaches the end of flash, over the bootloader.
    if (PageInBootArea(chan.head, a, pageSize)) continue;
    const bool holdsData = PageHoldsData(chan.image, a, std::min<int>(pageSize, static_cast<int>(size - a)));
    if (UploadOnePage(chan, a, last, holdsData) != 0) {
      chan.resumeAddress = a;
      chan.resumeUnits = units;
      return 1;
    }
    units += holdsData ? WrittenPageUnits(pageSize) : ErasedPageUnits();
  }
  chan.SetPhaseProgress(units);
  return 0;
}
