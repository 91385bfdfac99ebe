/*
 * Picks the operator's status text and colour from a head read and the start mode: updater mode
 * stops at the plain connected line, and otherwise each later check that applies overwrites the
 * one before.
 */
#include "presenter/connect_status.h"

#include "device/start_modes.h"
#include "presenter/operator_texts.h"

namespace {

constexpr int kFuseJtagOrBod = 0x03;

}  // namespace

TConnectStatus ConnectStatus(const TDeviceHead& head, int startMode) {
  TConnectStatus status{operator_text::kConnected, STATUS_PLAIN};
  if (startMode == START_UPDATER) return status;
  if (startMode == START_FUSE_TESTER) status = {operator_text::kConnectedOk, STATUS_LIME};
  // Example: fuse tester, unlocked, fuseErrors 0x04 gives lime, then yellow; 0x04 misses the 0x03
  // mask, so yellow stays.
  if (head.locked == 0) status = {operator_text::kNotLocked, STATUS_YELLOW};
  if (startMode == START_FUSE_TESTER) {
    if (head.fuseErrors & kFuseJtagOrBod) status = {operator_text::kFuseJtagOrBod, STATUS_RED};
  } else if (head.fuseErrors != 0) {
    status = {operator_text::kFuseError, STATUS_RED};
  }
  return status;
}
