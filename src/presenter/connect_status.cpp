#include "presenter/connect_status.h"

#include "device/start_modes.h"

namespace {

constexpr int kFuseJtagOrBod = 0x03;

}  // namespace

TConnectStatus ConnectStatus(const TDeviceHead& head, int startMode) {
  TConnectStatus status{"Ignition connected", STATUS_PLAIN};
  if (startMode == START_UPDATER) return status;
  if (startMode == START_FUSE_TESTER) status = {"Ignition connected - OK", STATUS_LIME};
  if (head.locked == 0) status = {"Ignition connected - NOT LOCKED", STATUS_YELLOW};
  if (startMode == START_FUSE_TESTER) {
    if (head.fuseErrors & kFuseJtagOrBod) status = {"Ignition connected - Fuse JTAG or BOD error", STATUS_RED};
  } else if (head.fuseErrors != 0) {
    status = {"Ignition connected - Fuse error", STATUS_RED};
  }
  return status;
}
