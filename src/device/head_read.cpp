#include "device/head_read.h"

#include "device/address_range.h"
#include "device/family/family_of.h"
#include "device/head_answer.h"
#include "device/hw_table.h"
#include "link/unit_link.h"

namespace {

void ProbeTunnel(CUnitLink& chan) {
  chan.Head().tunnel = 0;
  chan.SetTunnelProbe(true);
  chan.CommandByte(SND_SPEC, SPEC_TUNNEL_PROBE);  // only the number of answer bytes matters
  chan.Head().tunnel = chan.TunnelProbeAnsweredTwice() ? 1 : 0;
  chan.SetTunnelProbe(false);
}

}  // namespace

TOpResult ReadHead(CUnitLink& chan) {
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
  chan.SetFrameShape(FrameShapeOf(h));
  if (AskAgain(chan, GET_HW_T) != TFrameResult::kDone) return TOpResult::kCommFailure;
  // Decoded at once: the probe's answer takes the reply buffer.
  if (DecodeHwAnswer(h, chan.Reply(), chan.ReplyLength()) != 0) return ShortAnswer(chan, 0, 1);
  // Every address from here on has the unit's width.
  chan.SetFrameShape(FrameShapeOf(h));
  ProbeTunnel(chan);
  const TOpResult result = FamilyOf(h).ReadHead(chan);
  chan.SetFrameShape(FrameShapeOf(h));
  return result;
}
