// Atmel AVR units: a boot head at the top of flash, the HW table and note
// below the bootloader, fuse and lock bytes the bootloader can program.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/family/family_list.h"
#include "device/head_read.h"
#include "device/head_texts.h"
#include "link/unit_link.h"

namespace {

constexpr int kNoteSize = 128;
enum : int { AVR_LOW = 0, AVR_LOCK = 1, AVR_EXTENDED = 2, AVR_HIGH = 3 };
constexpr int kFuseBytes = 8;
constexpr uint8_t kBootLockBits = 0x30;
constexpr int kFuseSettleMs = 6;

bool IsMega8To128(uint8_t code) { return (code >= 0x03 && code <= 0x07) || code == 0x0E || code == 0x0F; }

// The fuse settings an ignition unit must have, per processor.
uint8_t FuseErrors(const TDeviceHead& head) {
  const uint8_t low = head.fuseBytes[AVR_LOW];
  const uint8_t extended = head.fuseBytes[AVR_EXTENDED];
  const uint8_t high = head.fuseBytes[AVR_HIGH];
  const uint8_t code = head.procCode;
  uint8_t errors = 0;
  if (!(high & 0x40)) errors |= 0x01;
  if (IsMega8To128(code)) {
    if (low & 0xC0) errors |= 0x02;
    if (high & 0x10) errors |= 0x04;
    if ((low & 0x3F) != 0x2E) errors |= 0x08;
  } else if (code == 0x15 || code == 0x19) {
    if ((extended & 7) != 4) errors |= 0x02;
    if ((high & 0xF0) != 0xD0) errors |= 0x04;
    if (code == 0x15 && low != 0xE6) errors |= 0x08;
  } else if (code == 0x16 || code == 0x17) {
    if ((extended & 0x0E) != 0x0C) errors |= 0x02;
    if ((low & 0x3F) != 0x2E) errors |= 0x0C;
  } else if (code == 0x27 || code == 0x2F) {
    if ((extended & 7) != 4) errors |= 0x02;
    if ((low & 0x3F) != 0x26 && (low & 0x3F) != 0x17) errors |= 0x0C;
  }
  return errors;
}

// Boot lock bits 5:4 programmed, bits 7:6 set, bits 3:0 as they are.
uint8_t LockedValue(uint8_t lock) { return static_cast<uint8_t>((lock | 0xC0) & 0xCF); }

class CAvrFamily final : public CUnitFamily {
 public:
  const char* Name() const override { return "AVR"; }
  int FuseBytesShown() const override { return 4; }
  int FuseBytesKept() const override { return kFuseBytes; }

  std::string FuseText(const TDeviceHead& h) const override {
    const uint8_t lock = h.fuseBytes[AVR_LOCK];
    char text[512];
    std::snprintf(text, sizeof text, "  (Lock fuse:BLB1=%i  BLB0=%i   LB=%i)[0-FL]%s[1-Lock]%s[2-FE]%s[3-FH]%s",
                  BootLockMode((lock >> 4) & 3), BootLockMode((lock >> 2) & 3), LockMode(lock & 3),
                  FormatFuseByte(h.fuseBytes[AVR_LOW]).c_str(), FormatFuseByte(lock).c_str(),
                  FormatFuseByte(h.fuseBytes[AVR_EXTENDED]).c_str(), FormatFuseByte(h.fuseBytes[AVR_HIGH]).c_str());
    return text;
  }

  std::string BootLengthText(const TDeviceHead& h) const override {
    char text[96];
    std::snprintf(text, sizeof text, "%i bytes", h.bootPages * 256);
    return text;
  }

  bool HasProcessorSubtype() const override { return false; }
  bool KeepsCalibration() const override { return true; }
  bool NamesTunnelCommandSet() const override { return false; }

  void ComputeLayout(TDeviceHead& h) const override {
    h.bootStart = h.flashTop + 256 - 256 * h.bootPages;
    h.tableAddress = h.bootStart - HWT_SIZE;
    // The 328 parts keep the note a whole page below the bootloader.
    h.noteAddress = (h.procCode == 0x15 || h.procCode == 0x19) ? h.bootStart - 256 : h.tableAddress - kNoteSize;
    h.imageLimit = h.noteAddress;
    h.protectLow = static_cast<uint32_t>(h.bootStart);
    h.protectHigh = static_cast<uint32_t>(h.flashTop);
  }

  // Extended addresses of 1 MiB and above cannot belong to an AVR.
  uint32_t ImageAddressLimit() const override { return 0x100000; }

  bool ReportsInHwAnswer() const override { return false; }
  int ReadHead(CUnitLink& chan) const override { return ReadHeadAvr(chan, chan.Head().flashTop); }

  void DecodeFuses(TDeviceHead& head) const override {
    head.locked = (head.fuseBytes[AVR_LOCK] & 3) == 0 ? 1 : 0;
    head.fuseErrors = FuseErrors(head);
  }

  int LockBootSign(CUnitLink& chan) const override {
    const uint8_t erased = 0xFF;
    const uint32_t runMark = static_cast<uint32_t>(chan.Head().tableAddress + HWT_RUN_MARK);
    return chan.WriteUnitBytes(runMark, &erased, 1) != TFrameResult::kDone ? 1 : 0;
  }

  // Programs the boot lock bits, so that the application cannot overwrite
  // the bootloader.
  int LockProcessor(CUnitLink& chan) const override {
    TDeviceHead& head = chan.Head();
    if (head.commandSetLevel == 0) return 0;
    const uint8_t current = head.fuseBytes[AVR_LOCK];
    const uint8_t v = LockedValue(current);
    if ((v & kBootLockBits) == (current & kBootLockBits)) return 0;
    const uint32_t valueAndComplement = v | (static_cast<uint32_t>(static_cast<uint8_t>(~v)) << 8);
    if (chan.CommandWord(LK_FUSES, valueAndComplement) != TFrameResult::kDone) return 1;
    chan.Wait(kFuseSettleMs);
    if (chan.Command(RD_FUSES) != TFrameResult::kDone) return 1;
    const int kept = std::min(chan.ReplyLength(), kFuseBytes);
    std::memcpy(head.fuseBytes, chan.Reply(), static_cast<size_t>(kept));
    return (head.fuseBytes[AVR_LOCK] & kBootLockBits) == (v & kBootLockBits) ? 0 : 1;
  }

  // AVR tables repeat what the boot head says about the unit.
  void RenewTable(TDeviceHead& head) const override {
    head.hwTable[0] = head.blVersion;
    head.hwTable[1] = head.bootPages;
    head.hwTable[2] = static_cast<uint8_t>(head.hwKey);
    head.hwTable[3] = static_cast<uint8_t>(head.hwKey >> 8);
    head.hwTable[4] = head.customer;
    head.hwTable[5] = head.procCode;
    head.hwTable[28] = head.customer;
  }
};

}  // namespace

const CUnitFamily& AvrFamily() {
  static const CAvrFamily family;
  return family;
}
