// The first two device phases of an upload: clear the run mark, then write
// the pages.

#include <algorithm>

#include "device/programming.h"
#include "device/memory_layout.h"
#include "device/programming_common.h"
#include "link/zek_chan.h"

namespace {

constexpr uint32_t kSh2RunMarkAddress = SH2_TABLE_ADDRESS + 41;  // byte 47 in the word form
constexpr uint32_t kSamcRunMarkAddress = 0x8000 + HWT_RUN_MARK;
constexpr uint32_t kNoPreviousPage = 0xFFFFFFFFu;

int LockBootSignSh2(CZEKchan& chan) {
  if (chan.head.hwTable[HWT_RUN_MARK] == 0xFF) return 0;
  const uint8_t erased = 0xFF;
  if (chan.WriteAt(kSh2RunMarkAddress, &erased, 1) != TFrameResult::kDone) return 1;
  return SendSpecialSlow(chan, SPEC_SH2_COMMIT) != TFrameResult::kDone ? 1 : 0;
}

int LockBootSignSamc(CZEKchan& chan) {
  chan.SendCmdByte(SND_SPEC, SPEC_UPLOAD_START);  // its answer does not matter here
  if (chan.head.hwTable[HWT_RUN_MARK] == 0xFF) return 0;
  const uint8_t erased = 0xFF;
  return chan.WriteAt(kSamcRunMarkAddress, &erased, 1) != TFrameResult::kDone ? 1 : 0;
}

bool PageHoldsData(const THexFile& image, uint32_t address, int pageSize) {
  const uint32_t index = address / static_cast<uint32_t>(pageSize);
  if (image.pageMap && image.pageSize == pageSize && index < static_cast<uint32_t>(image.pageCount))
    return image.pageMap[index] != 0;
  const uint8_t* page = image.data.get() + address;
  return std::any_of(page, page + pageSize, [](uint8_t b) { return b != 0xFF; });
}

// The SH-2 answers its page operations late; every other family at once.
class CPageWait {
 public:
  explicit CPageWait(CZEKchan& chan) : chan_(chan), sh2_(chan.head.family == FAMILY_SH2) {
    if (sh2_) chan_.SetReadTimeout(kReadWaitSh2Page);
  }
  ~CPageWait() {
    if (sh2_) chan_.SetReadTimeout(chan_.Timing().readWaitMs);
  }

 private:
  CZEKchan& chan_;
  bool sh2_;
};

// One page of the upload; `last` is the end of the page written before it.
int UploadOnePage(CZEKchan& chan, uint32_t address, uint32_t& last, bool holdsData) {
  const int pageSize = chan.head.pageSize;
  const uint32_t size = chan.image.size;
  const uint8_t* bytes = chan.image.data.get() + address;
  CPageWait wait(chan);
  if (address + static_cast<uint32_t>(pageSize) > size) {
    // The rest of the unit's last page (note, HW table) stays as it is.
    return chan.WriteAt(address, bytes, static_cast<int>(size - address)) != TFrameResult::kDone ? 1 : 0;
  }
  // A dsPIC's first page carries the jump into its bootloader: even an empty
  // page 0 goes through the page write that keeps those 8 bytes, never
  // through a bare erase.
  const bool dspicFirstPage = chan.head.family == FAMILY_DSPIC && address == 0;
  if (holdsData || dspicFirstPage) {
    if (chan.WritePage(address, last, bytes, pageSize) != TFrameResult::kDone) return 1;
    last = address + static_cast<uint32_t>(pageSize);
    return 0;
  }
  if (chan.SetAddress(address, PAGE_ERPG) != TFrameResult::kDone) return 1;
  last = address;
  return 0;
}

}  // namespace

int LockBootSign(CZEKchan& chan) {
  const uint8_t erased[2] = {0xFF, 0xFF};
  switch (chan.head.family) {
    case FAMILY_AVR:
      return chan.WriteAt(static_cast<uint32_t>(chan.head.tableAddress + HWT_RUN_MARK), erased, 1) != TFrameResult::kDone ? 1 : 0;
    case FAMILY_DSPIC:
      // The data bytes of the word that carries table bytes 46 and 47.
      return chan.WriteAt(static_cast<uint32_t>(chan.head.tableAddress + 40), erased, 2) != TFrameResult::kDone ? 1 : 0;
    case FAMILY_SH2: return LockBootSignSh2(chan);
    case FAMILY_SAMC: return LockBootSignSamc(chan);
    default: return 0;
  }
}

int UploadPages(CZEKchan& chan) {
  if (!ImageReady(chan)) return 2;
  if (chan.head.family != FAMILY_SAMC && chan.SendCmdByte(SND_SPEC, SPEC_UPLOAD_START) != TFrameResult::kDone) return 1;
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
    if (chan.stopRequest.load()) return 0;
    chan.phaseProgress.store(units);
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
  chan.phaseProgress.store(units);
  return 0;
}
