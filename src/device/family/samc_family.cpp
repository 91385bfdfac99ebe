// ARM Cortex-M0+ SAMC units: the bootloader at the bottom of flash, the HW
// table and note above it, the application from 0xC000, a security bit and a
// user row of fuses.

#include "device/family/family_list.h"
#include "device/fuse_bits.h"
#include "device/head_steps.h"
#include "device/job_context.h"

namespace {

constexpr int kTableAddress = 0x8000;
constexpr int kNoteAddress = 0x8030;
constexpr uint32_t kRunMarkAddress = kTableAddress + HWT_RUN_MARK;
constexpr int kSecurityByte = 8;

uint64_t UserRow(const TDeviceHead& head) {
  uint64_t row = 0;
  for (int i = 7; i >= 0; --i) row = (row << 8) | head.fuseBytes[i];
  return row;
}

class CSamcFamily final : public CUnitFamily {
 public:
  CSamcFamily() : CUnitFamily(TraitsOf(FAMILY_SAMC)) {}
  std::string FuseText(const TDeviceHead&) const override { return "  (TODO fuses info)"; }

  std::string BootLengthText(const TDeviceHead& h) const override { return BootLengthInWords(h); }

  void ComputeLayout(TDeviceHead& h) const override {
    h.bootStart = 0;
    h.tableAddress = kTableAddress;
    h.noteAddress = kNoteAddress;
    h.imageLimit = h.flashTop;
    h.protectLow = 0;
    h.protectHigh = kTableAddress;
  }

  // The hardware answer holds the unit's description; table and note are
  // bytes, above the bootloader.
  TOpResult ReadHead(CJobContext& chan) const override {
    if (AcceptHwAnswer(chan, *this) != TOpResult::kDone) return TOpResult::kCommFailure;
    if (ReadTableAndNote(chan) != TOpResult::kDone) return TOpResult::kCommFailure;
    if (IdentifyUnit(chan) != TOpResult::kDone) return TOpResult::kCommFailure;
    SizeImage(chan, Traits().programStart);
    if (ReadFuses(chan, *this) != TOpResult::kDone) return TOpResult::kCommFailure;
    FollowUnitRate(chan);
    return TOpResult::kDone;
  }

  // The upload's start is announced here, before the run mark, not before the pages.
  TOpResult LockBootSign(CJobContext& chan) const override {
    chan.Link().CommandByte(SND_SPEC, SPEC_UPLOAD_START);  // its answer does not matter here
    if (chan.Head().hwTable[HWT_RUN_MARK] == 0xFF) return TOpResult::kDone;
    const uint8_t erased = 0xFF;
    return chan.Link().WriteUnitBytes(kRunMarkAddress, &erased, 1) != TFrameResult::kDone ? TOpResult::kCommFailure
                                                                                          : TOpResult::kDone;
  }

  TOpResult SendEndSpecial(CJobContext& chan) const override {
    return chan.Link().CommandByte(SND_SPEC, SPEC_SAMC_COMMIT) != TFrameResult::kDone ? TOpResult::kCommFailure
                                                                                      : TOpResult::kDone;
  }

 protected:
  void DecodeFuseBytes(TDeviceHead& head) const override {
    head.locked = head.fuseBytes[kSecurityByte] & 1;
    if (head.procCode == 0xA0) head.fuseErrors = SamcFuseErrors(UserRow(head), head.bootPages);
  }
};

}  // namespace

const CUnitFamily& SamcFamily() {
  static const CSamcFamily family;
  return family;
}
