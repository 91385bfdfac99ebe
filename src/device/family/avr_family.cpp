// Atmel AVR units: a boot head at the top of flash, the HW table and note
// below the bootloader, fuse and lock bytes the bootloader can program.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "device/bootloader_check.h"
#include "device/command_set.h"
#include "device/family/family_list.h"
#include "device/fuse_texts.h"
#include "device/head_answer.h"
#include "device/head_steps.h"
#include "device/hw_table.h"
#include "device/job_context.h"
#include "image/hex_file.h"

namespace {

constexpr int kNoteSize = 128;
enum : int { AVR_LOW = 0, AVR_LOCK = 1, AVR_EXTENDED = 2, AVR_HIGH = 3 };
constexpr uint8_t kBootLockBits = 0x30;
constexpr int kFuseSettleMs = 6;
constexpr int kBootHeadOffset = 250;
constexpr int kBootImageSize = static_cast<int>(sizeof(TDeviceHead::bootImage));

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

enum class TBootCopy { kDone, kFailed, kStopped };

// A copy of the bootloader area for the reference comparison. A stop request
// ends the head read at once with the copy partial: the job is being
// abandoned, and a partial copy must not be judged.
TBootCopy CopyBootloader(CJobContext& chan) {
  TDeviceHead& h = chan.Head();
  const int end = h.bootStart + 256 * h.bootPages;
  for (int a = h.bootStart; a < end; a += h.pageSize) {
    if (chan.StopAsked()) return TBootCopy::kStopped;
    if (chan.Link().ReadUnitPage(static_cast<uint32_t>(a), h.pageSize) != TFrameResult::kDone)
      return TBootCopy::kFailed;
    const int d = a - h.bootStart;
    if (d >= kBootImageSize) break;
    const int n = std::min({h.pageSize, kBootImageSize - d, chan.Link().ReplyLength()});
    std::memcpy(h.bootImage + d, chan.Link().Reply(), static_cast<size_t>(n));
    h.bootBytesRead += n;
  }
  return TBootCopy::kDone;
}

int ReadReference(const std::filesystem::path& file, std::vector<uint8_t>& image) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return 1;
  THexFile hex(static_cast<uint32_t>(image.size()));
  const int r = hex.data ? hex.ParseHex(f) : -1;
  std::fclose(f);
  if (r != 0) return 1;
  std::memcpy(image.data(), hex.data.get(), image.size());
  return 0;
}

// The reference comparison with the program's HEX reader; the reference
// bootloaders (0x<key>-*.hex) are looked for in TESTBL beside the running
// program and in the settings directory.
bool BootloaderMatchesReference(const TDeviceHead& head) {
  return VerifyBootloader(head, DefaultReferenceDirectories(), ReadReference);
}

class CAvrFamily final : public CUnitFamily {
 public:
  CAvrFamily() : CUnitFamily(TraitsOf(FAMILY_AVR)) {}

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

  void ComputeLayout(TDeviceHead& h) const override {
    h.bootStart = h.flashTop + 256 - 256 * h.bootPages;
    h.tableAddress = h.bootStart - HWT_SIZE;
    // The 328 parts keep the note a whole page below the bootloader.
    h.noteAddress = (h.procCode == 0x15 || h.procCode == 0x19) ? h.bootStart - 256 : h.tableAddress - kNoteSize;
    h.imageLimit = h.noteAddress;
    h.protectLow = static_cast<uint32_t>(h.bootStart);
    h.protectHigh = static_cast<uint32_t>(h.flashTop);
  }

  // The hardware answer holds the flash size only; the rest is in the boot
  // head at the top of the flash, and the bootloader itself is compared with
  // its reference files.
  TOpResult ReadHead(CJobContext& chan) const override {
    TDeviceHead& h = chan.Head();
    uint8_t bootHead[BOOT_HEAD_SIZE];
    if (ReadBlock(chan, static_cast<uint32_t>(h.flashTop + kBootHeadOffset), bootHead, BOOT_HEAD_SIZE) !=
        TOpResult::kDone)
      return TOpResult::kCommFailure;
    DecodeBootHead(h, bootHead);
    if (CheckBootHead(h) != TABLE_VALID) return RejectTable(chan, h.tableState);
    h.commandSetLevel = CommandSetLevel(h.blVersion, h.family);
    ComputeLayout(h);
    if (ReadTableAndNote(chan) != TOpResult::kDone) return TOpResult::kCommFailure;
    if (IdentifyUnit(chan) != TOpResult::kDone) return TOpResult::kCommFailure;
    SizeImage(chan, Traits().programStart);
    if (ReadFuses(chan, *this) != TOpResult::kDone) return TOpResult::kCommFailure;
    const TBootCopy copied = CopyBootloader(chan);
    if (copied == TBootCopy::kStopped) return TOpResult::kDone;
    if (copied != TBootCopy::kDone) return TOpResult::kCommFailure;
    if (SkipsBootloaderCheck(h)) h.bootBytesRead = 0;
    if (h.bootBytesRead != 0 && !BootloaderMatchesReference(h)) return TOpResult::kBootloaderMismatch;
    FollowUnitRate(chan);
    return TOpResult::kDone;
  }

  TOpResult LockBootSign(CJobContext& chan) const override {
    const uint8_t erased = 0xFF;
    const uint32_t runMark = static_cast<uint32_t>(chan.Head().tableAddress + HWT_RUN_MARK);
    return chan.Link().WriteUnitBytes(runMark, &erased, 1) != TFrameResult::kDone ? TOpResult::kCommFailure
                                                                                  : TOpResult::kDone;
  }

  // Programs the boot lock bits, so that the application cannot overwrite
  // the bootloader.
  TOpResult LockProcessor(CJobContext& chan) const override {
    TDeviceHead& head = chan.Head();
    if (head.commandSetLevel == 0) return TOpResult::kDone;
    const uint8_t current = head.fuseBytes[AVR_LOCK];
    const uint8_t v = LockedValue(current);
    if ((v & kBootLockBits) == (current & kBootLockBits)) return TOpResult::kDone;
    const uint32_t valueAndComplement = v | (static_cast<uint32_t>(static_cast<uint8_t>(~v)) << 8);
    if (chan.Link().CommandWord(LK_FUSES, valueAndComplement) != TFrameResult::kDone) return TOpResult::kCommFailure;
    chan.Link().Wait(kFuseSettleMs);
    if (chan.Link().Command(RD_FUSES) != TFrameResult::kDone) return TOpResult::kCommFailure;
    const int kept = std::min(chan.Link().ReplyLength(), Traits().fuseBytesKept);
    std::memcpy(head.fuseBytes, chan.Link().Reply(), static_cast<size_t>(kept));
    return (head.fuseBytes[AVR_LOCK] & kBootLockBits) == (v & kBootLockBits) ? TOpResult::kDone
                                                                             : TOpResult::kCommFailure;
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

 protected:
  void DecodeFuseBytes(TDeviceHead& head) const override {
    head.locked = (head.fuseBytes[AVR_LOCK] & 3) == 0 ? 1 : 0;
    head.fuseErrors = FuseErrors(head);
  }
};

}  // namespace

const CUnitFamily& AvrFamily() {
  static const CAvrFamily family;
  return family;
}
