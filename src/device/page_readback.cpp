// The phases that read the unit's pages back: the verify of an upload and
// the download.
//
// A frame checksum of 16 bits lets about one garbled frame in 65536 through,
// and an ACK byte has only two parity bits: on a noisy line a page can be
// written wrong and acknowledged, or read wrong and taken. What crosses the
// line is therefore checked end to end unless the operator chose otherwise:
// the upload reads back every page it wrote, the download reads every page
// twice and takes it only when two reads agree.

#include <algorithm>
#include <cstring>

#include "device/family/family_of.h"
#include "device/job_context.h"
#include "device/memory_layout.h"
#include "device/page_check.h"
#include "device/programming.h"
#include "device/programming_common.h"

namespace {

// A page that keeps coming back different is not read for ever: the line is
// too bad to trust any of it.
constexpr int kMostReadsOfAPage = 6;

// Reads the page at `address`; the bytes land in `page` (at most 256).
// False when the read failed or came back short.
bool ReadOnePage(CJobContext& chan, uint32_t address, uint8_t page[256], int n) {
  const int pageSize = chan.Head().pageSize;
  if (chan.Link().ReadUnitPage(address, pageSize) != TFrameResult::kDone) return false;
  if (chan.Link().ReplyLength() < n) return false;
  std::memcpy(page, chan.Link().Reply(), static_cast<size_t>(n));
  return true;
}

// Reads the page until two reads agree. True with the agreed bytes in `page`,
// false when a read failed or no two of kMostReadsOfAPage agreed.
bool ReadPageAgreed(CJobContext& chan, uint32_t address, uint8_t page[256], int n) {
  uint8_t reads[kMostReadsOfAPage][256];
  for (int r = 0; r < kMostReadsOfAPage; ++r) {
    if (!ReadOnePage(chan, address, reads[r], n)) return false;
    for (int earlier = 0; earlier < r; ++earlier) {
      if (std::memcmp(reads[earlier], reads[r], static_cast<size_t>(n)) == 0) {
        std::memcpy(page, reads[r], static_cast<size_t>(n));
        return true;
      }
    }
  }
  chan.Link().FormatTrace("<page 0x%X read %d times, no two reads agree>", address, kMostReadsOfAPage);
  return false;
}

// Reads the application area page by page, keeping the progress units of
// the job engine, and hands each page to `take` (kDone go on, else that
// result). `readsPerPage` progress counts: 2 when each page is read twice.
// A stop request ends the walk with kDone: the job is being abandoned.
template <typename TRead, typename TTake>
TOpResult ReadEveryPage(CJobContext& chan, int readsPerPage, TRead read, TTake take) {
  if (!ImageReady(chan)) return TOpResult::kFailed;
  const int pageSize = chan.Head().pageSize;
  const uint32_t size = chan.Image().size;
  const int pageUnits = ReadPageUnits(pageSize) * readsPerPage;
  uint8_t page[256];
  uint32_t start = static_cast<uint32_t>(chan.Image().programStart);
  // A repeated step goes on from the page whose read failed; the pages before
  // it were read whole and taken.
  if (const TResumePoint resume = chan.ResumePoint(); chan.StepRetries() > 0 && resume.address >= 0)
    start = static_cast<uint32_t>(resume.address);
  for (uint32_t a = start; a < size; a += static_cast<uint32_t>(pageSize)) {
    if (chan.StopAsked()) return TOpResult::kDone;
    chan.SetStepProgress(static_cast<int>(a / static_cast<uint32_t>(pageSize)) * pageUnits);
    const int n = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(pageSize), size - a));
    if (!read(chan, a, page, n)) {
      chan.SetResumePoint({a, 0});
      return TOpResult::kCommFailure;
    }
    if (const TOpResult r = take(a, page, n); r != TOpResult::kDone) return r;
  }
  chan.SetStepProgress(pageUnits * chan.Image().pageCount);
  return TOpResult::kDone;
}

// Whether the bytes read from the page at `a` are what the image holds
// there, leaving out what the upload does not write.
bool PageHoldsImage(CJobContext& chan, uint32_t a, uint8_t* page, int n) {
  if (PageInBootArea(chan.Head(), a, chan.Head().pageSize)) return true;  // the upload left it alone
  FamilyOf(chan.Head()).MaskKeptBytes(chan.Image().data.get(), a, chan.Head().pageSize, page, n);
  return std::memcmp(page, chan.Image().data.get() + a, static_cast<size_t>(n)) == 0;
}

}  // namespace

TPageCheck CheckWrittenPage(CJobContext& chan, uint32_t address) {
  const int pageSize = chan.Head().pageSize;
  const uint32_t size = chan.Image().size;
  if (address >= size) return TPageCheck::kMatches;
  const int n = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(pageSize), size - address));
  uint8_t page[256];
  if (!ReadOnePage(chan, address, page, n)) return TPageCheck::kReadFailed;
  return PageHoldsImage(chan, address, page, n) ? TPageCheck::kMatches : TPageCheck::kDiffers;
}

TOpResult VerifyPages(CJobContext& chan) {
  return ReadEveryPage(chan, 1, ReadOnePage, [&chan](uint32_t a, uint8_t* page, int n) {
    return PageHoldsImage(chan, a, page, n) ? TOpResult::kDone : TOpResult::kMismatch;
  });
}

TOpResult DownloadPages(CJobContext& chan) {
  const bool twice = chan.ChecksTransfers();
  const auto take = [&chan](uint32_t a, const uint8_t* page, int n) {
    std::memcpy(chan.Image().data.get() + a, page, static_cast<size_t>(n));
    return TOpResult::kDone;
  };
  const TOpResult read =
      twice ? ReadEveryPage(chan, 2, ReadPageAgreed, take) : ReadEveryPage(chan, 1, ReadOnePage, take);
  if (read != TOpResult::kDone || chan.StopAsked()) return read;
  return FamilyOf(chan.Head()).CompleteDownload(chan);
}
