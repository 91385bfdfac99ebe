#include "device/head_read.h"

#include "device/address_range.h"
#include "device/family/family_of.h"
#include "device/head_answer.h"
#include "device/hw_table.h"
#include "device/job_context.h"

namespace {

void ProbeTunnel(CJobContext& chan) {
  chan.Head().tunnel = chan.Link().AnsweredTwice(SND_SPEC, SPEC_TUNNEL_PROBE) ? 1 : 0;
}

}  // namespace

TOpResult ReadHead(CJobContext& chan) {
  TDeviceHead& h = chan.Head();
  // Nothing of the unit read before may survive into this one's head: the
  // unit on the cable may be another one (swapped, or restarted with other
  // firmware), and a field this read does not fill would be the old unit's.
  h = TDeviceHead{};
  h.tableState = TABLE_NOT_READ;
  h.firmwareState = FIRMWARE_UNKNOWN;
  h.commandSetLevel = -1;
  h.flashTop = 0;
  h.locked = 1;
  h.fuseErrors = 0;
  h.bootBytesRead = 0;
  chan.Link().SetFrameShape(FrameShapeOf(h));
  if (AskAgain(chan, GET_HW_T) != TFrameResult::kDone) return TOpResult::kCommFailure;
  // Decoded at once: the probe's answer takes the reply buffer.
  if (DecodeHwAnswer(h, chan.Link().Reply(), chan.Link().ReplyLength()) != 0) return ShortAnswer(chan, 0, 1);
  // Every address from here on has the unit's width.
  chan.Link().SetFrameShape(FrameShapeOf(h));
  ProbeTunnel(chan);
  const TOpResult result = FamilyOf(h).ReadHead(chan);
  chan.Link().SetFrameShape(FrameShapeOf(h));
  return result;
}
