// Programs the boot lock bits of an AVR, so that the application cannot
// overwrite the bootloader.

#include <algorithm>
#include <cstring>

#include "device/programming.h"
#include "device/programming_common.h"
#include "link/zek_chan.h"

namespace {

constexpr int kLockByte = 1;
constexpr uint8_t kBootLockBits = 0x30;
constexpr int kFuseSettleMs = 6;
constexpr int kAvrFuseBytes = 8;

// Boot lock bits 5:4 programmed, bits 7:6 set, bits 3:0 as they are.
uint8_t LockedValue(uint8_t lock) { return static_cast<uint8_t>((lock | 0xC0) & 0xCF); }

}  // namespace

int LockProcessor(CZEKchan& chan) {
  TDeviceHead& head = chan.head;
  if (head.commandSetLevel == 0 || head.family != FAMILY_AVR) return 0;
  const uint8_t current = head.fuseBytes[kLockByte];
  const uint8_t v = LockedValue(current);
  if ((v & kBootLockBits) == (current & kBootLockBits)) return 0;
  const uint32_t valueAndComplement = v | (static_cast<uint32_t>(static_cast<uint8_t>(~v)) << 8);
  if (chan.SendCmdWord(LK_FUSES, valueAndComplement) != TFrameResult::kDone) return 1;
  chan.Pause(kFuseSettleMs);
  if (chan.SendCmd(RD_FUSES) != TFrameResult::kDone) return 1;
  const int kept = std::min(chan.rxLength, kAvrFuseBytes);
  std::memcpy(head.fuseBytes, chan.replyData, static_cast<size_t>(kept));
  return (head.fuseBytes[kLockByte] & kBootLockBits) == (v & kBootLockBits) ? 0 : 1;
}
