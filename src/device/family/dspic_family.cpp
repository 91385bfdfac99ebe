// Microchip dsPIC30F units: flash counted in words, the HW table kept as
// words below the bootloader, no note, and the unit's own jump into the
// bootloader in the first 8 bytes, where the application's vector would be.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/family/family_list.h"
#include "device/head_steps.h"
#include "device/job_context.h"

namespace {

constexpr int kConfigByte = 10;
constexpr int kVectorSize = 8;

class CDspicFamily final : public CUnitFamily {
 public:
  CDspicFamily() : CUnitFamily(TraitsOf(FAMILY_DSPIC)) {}

  std::string FuseText(const TDeviceHead& h) const override {
    char text[128];
    std::snprintf(text, sizeof text, "  (Lock fuse:GCP=%i  GWRP=%i)", (h.fuseBytes[kConfigByte] >> 1) & 1,
                  h.fuseBytes[kConfigByte] & 1);
    return text;
  }

  std::string BootLengthText(const TDeviceHead& h) const override { return BootLengthInWords(h); }

  void ComputeLayout(TDeviceHead& h) const override {
    h.bootStart = h.flashTop - 256 * h.bootPages;
    h.tableAddress = h.bootStart - HWT_WORDS_SIZE;
    h.noteAddress = h.tableAddress - 256;
    h.imageLimit = h.noteAddress;
    h.protectLow = static_cast<uint32_t>(h.bootStart);
    h.protectHigh = static_cast<uint32_t>(h.flashTop);
  }

  // The hardware answer holds the unit's description; the table is kept as
  // words, and there is no note.
  TOpResult ReadHead(CJobContext& chan) const override {
    TDeviceHead& h = chan.Head();
    if (AcceptHwAnswer(chan, *this) != TOpResult::kDone) return TOpResult::kCommFailure;
    if (ReadTableWords(chan) != TOpResult::kDone) return TOpResult::kCommFailure;
    std::memset(h.noteText, 0, sizeof h.noteText);
    if (IdentifyUnit(chan) != TOpResult::kDone) return TOpResult::kCommFailure;
    SizeImage(chan, Traits().programStart);
    if (ReadFuses(chan, *this) != TOpResult::kDone) return TOpResult::kCommFailure;
    FollowUnitRate(chan);
    return TOpResult::kDone;
  }

  TOpResult LockBootSign(CJobContext& chan) const override {
    // The data bytes of the word that carries table bytes 46 and 47.
    const uint8_t erased[2] = {0xFF, 0xFF};
    const uint32_t runMarkWord = static_cast<uint32_t>(chan.Head().tableAddress + 40);
    return chan.Link().WriteUnitBytes(runMarkWord, erased, 2) != TFrameResult::kDone ? TOpResult::kCommFailure
                                                                                     : TOpResult::kDone;
  }

  void MaskKeptBytes(const uint8_t* image, uint32_t address, int, uint8_t* page, int n) const override {
    if (address == 0) std::memcpy(page, image, static_cast<size_t>(std::min(kVectorSize, n)));
  }

  // The application's first 8 bytes lie in the first words of the HW table
  // (the upload's last step put them there). The download gives the
  // application its own bytes back and leaves the table out, so that the file
  // uploads again to a unit that starts it; with the unit's jump the
  // application would never run.
  TOpResult CompleteDownload(CJobContext& chan) const override {
    THexFile& image = chan.Image();
    const uint32_t table = static_cast<uint32_t>(chan.Head().tableAddress);
    uint8_t vector[kVectorSize];
    if (ReadBlock(chan, table, vector, kVectorSize) != TOpResult::kDone) {
      // The pages are all read; a repeated step reads only the table again.
      chan.SetResumePoint({static_cast<int>(image.size), 0});
      return TOpResult::kCommFailure;
    }
    if (image.size < static_cast<uint32_t>(kVectorSize)) return TOpResult::kDone;
    std::memcpy(image.data.get(), vector, kVectorSize);
    if (table < image.size) {
      const uint32_t end = std::min<uint32_t>(image.size, table + HWT_WORDS_SIZE);
      std::memset(image.data.get() + table, 0xFF, end - table);
    }
    return TOpResult::kDone;
  }

 protected:
  void DecodeFuseBytes(TDeviceHead& head) const override {
    head.locked = (head.fuseBytes[kConfigByte] & 0x02) == 0 ? 1 : 0;
  }
};

}  // namespace

const CUnitFamily& DspicFamily() {
  static const CDspicFamily family;
  return family;
}
