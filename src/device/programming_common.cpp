#include "device/programming_common.h"

#include "link/unit_link.h"

bool ImageReady(const CUnitLink& chan) {
  const int pageSize = chan.Head().pageSize;
  return pageSize > 0 && pageSize <= 256 && chan.Image().data && chan.Image().programStart >= 0;
}

int WrittenPageUnits(int pageSize) { return pageSize / 4 + 9; }
int ErasedPageUnits() { return 5; }
int ReadPageUnits(int pageSize) { return pageSize / 4 + 3; }

TFrameResult SendSpecialSlow(CUnitLink& chan, uint8_t code) {
  chan.SetReplyWait(kReadWaitSh2Special);
  const TFrameResult r = chan.CommandByte(SND_SPEC, code);
  chan.SetReplyWait(chan.LinkTiming().readWaitMs);
  return r;
}
