/*
 * Shared helpers of the page loops: the readiness test, the progress weight of a page, and the
 * slow special command.
 */
#include "device/programming_common.h"

#include "device/job_context.h"

bool ImageReady(const CJobContext& chan) {
  const int pageSize = chan.Head().pageSize;
  return pageSize > 0 && pageSize <= 256 && chan.Image().data && chan.Image().programStart >= 0;
}

int WrittenPageUnits(int pageSize) { return pageSize / 4 + 9; }
int ErasedPageUnits() { return 5; }
// For 128-byte pages, a written page weighs 41 units, a page read back 35 and an erased page 5.
int ReadPageUnits(int pageSize) { return pageSize / 4 + 3; }

TFrameResult SendSpecialSlow(CJobContext& chan, uint8_t code) {
  chan.Link().SetReplyWait(kReadWaitSh2Special);
  const TFrameResult r = chan.Link().CommandByte(SND_SPEC, code);
  chan.Link().SetReplyWait(chan.LinkTiming().readWaitMs);
  return r;
}
