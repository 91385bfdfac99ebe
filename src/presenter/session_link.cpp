/*
 * Forwards each query and post of the session flow's link interface to the one CZEKchan it holds
 * by reference, adding nothing of its own, so every answer is the channel's. That reference, set
 * at construction, is its only state.
 */
#include "presenter/session_link.h"

#include "link/zek_chan.h"

bool CChannelSessionLink::WorkerRuns() const { return chan_.WorkerRunning(); }
bool CChannelSessionLink::Connected() const { return chan_.Connected(); }
bool CChannelSessionLink::PortLost() const { return chan_.PortLost(); }
int CChannelSessionLink::UnitRestarts() const { return chan_.UnitRestarts(); }
int CChannelSessionLink::TableState() const { return chan_.TableState(); }
bool CChannelSessionLink::JobPending() const { return chan_.JobPending(); }
int CChannelSessionLink::JobCode() const { return chan_.JobCode(); }
int CChannelSessionLink::JobPhase() const { return chan_.JobPhase(); }
TDeviceHead CChannelSessionLink::Head() const { return chan_.HeadSnapshot(); }
TPostResult CChannelSessionLink::PostReadHead() { return chan_.PostReadHead(); }
TPostResult CChannelSessionLink::PostUpload(const TFirmwareSource& firmware, const TCheckedUnit& unit) {
  // The flow gives only the firmware and the unit, so the channel's second argument is passed as
  // null.
  return chan_.PostUpload(firmware, nullptr, unit);
}
void CChannelSessionLink::ClearJobCode() { chan_.ClearJobCode(); }
void CChannelSessionLink::AbandonJob() { chan_.AbandonJob(); }
