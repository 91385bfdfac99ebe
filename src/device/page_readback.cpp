// The phases that read the unit's pages back: the verify of BASIC units and
// the download.

#include <algorithm>
#include <cstring>

#include "device/family/unit_family.h"
#include "device/memory_layout.h"
#include "device/programming.h"
#include "device/programming_common.h"
#include "link/unit_link.h"

namespace {

// Reads the page at `address`; the bytes land in `page` (at most 256).
// 0 done, 1 the read failed or came back short.
int ReadOnePage(CUnitLink& chan, uint32_t address, uint8_t page[256], int n) {
  const int pageSize = chan.Head().pageSize;
  if (chan.ReadUnitPage(address, pageSize) != TFrameResult::kDone) return 1;
  if (chan.ReplyLength() < n) return 1;
  std::memcpy(page, chan.Reply(), static_cast<size_t>(n));
  return 0;
}


// Reads the application area page by page, keeping the progress units of
// the job engine, and hands each page to `take` (0 go on, else that result).
// A stop request ends the walk with 0: the job is being abandoned.
template <typename TTake>
int ReadEveryPage(CUnitLink& chan, TTake take) {
  if (!ImageReady(chan)) return 2;
  const int pageSize = chan.Head().pageSize;
  const uint32_t size = chan.Image().size;
  uint8_t page[256];
  uint32_t start = static_cast<uint32_t>(chan.Image().programStart);
  // A repeated step goes on from the page whose read failed; the pages before
  // it were read whole and taken.
  if (const TResumePoint resume = chan.ResumePoint(); chan.StepRetries() > 0 && resume.address >= 0)
    start = static_cast<uint32_t>(resume.address);
  for (uint32_t a = start; a < size; a += static_cast<uint32_t>(pageSize)) {
    if (chan.StopAsked()) return 0;
    chan.SetStepProgress(static_cast<int>(a / static_cast<uint32_t>(pageSize)) * ReadPageUnits(pageSize));
    const int n = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(pageSize), size - a));
    if (ReadOnePage(chan, a, page, n) != 0) {
      chan.SetResumePoint({a, 0});
      return 1;
    }
    if (const int r = take(a, page, n); r != 0) return r;
  }
  chan.SetStepProgress(ReadPageUnits(pageSize) * chan.Image().pageCount);
  return 0;
}

}  // namespace

int VerifyPages(CUnitLink& chan) {
  return ReadEveryPage(chan, [&chan](uint32_t a, uint8_t* page, int n) {
    if (PageInBootArea(chan.Head(), a, chan.Head().pageSize)) return 0;  // the upload left it alone
    FamilyOf(chan.Head()).MaskKeptBytes(chan.Image().data.get(), a, chan.Head().pageSize, page, n);
    return std::memcmp(page, chan.Image().data.get() + a, static_cast<size_t>(n)) != 0 ? -1 : 0;
  });
}

int DownloadPages(CUnitLink& chan) {
  const int read = ReadEveryPage(chan, [&chan](uint32_t a, const uint8_t* page, int n) {
    std::memcpy(chan.Image().data.get() + a, page, static_cast<size_t>(n));
    return 0;
  });
  if (read != 0 || chan.StopAsked()) return read;
  return FamilyOf(chan.Head()).CompleteDownload(chan);
}
