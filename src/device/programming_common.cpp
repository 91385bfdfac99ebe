#include "device/programming_common.h"

#include "link/link_session.h"

bool ImageReady(const CLinkSession& chan) {
  const int pageSize = chan.head.pageSize;
  return pageSize > 0 && pageSize <= 256 && chan.image.data && chan.image.programStart >= 0;
}

int WrittenPageUnits(int pageSize) { return pageSize / 4 + 9; }
int ErasedPageUnits() { return 5; }
int ReadPageUnits(int pageSize) { return pageSize / 4 + 3; }

TFrameResult SendSpecialSlow(CLinkSession& chan, uint8_t code) {
  chan.SetReadTimeout(kReadWaitSh2Special);
  const TFrameResult r = chan.SendCmdByte(SND_SPEC, code);
  chan.SetReadTimeout(chan.Timing().readWaitMs);
  return r;
}
