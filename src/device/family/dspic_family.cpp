// Microchip dsPIC30F units: flash counted in words, the HW table kept as
// words below the bootloader, no note, and the unit's own jump into the
// bootloader in the first 8 bytes, where the application's vector would be.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/family/family_list.h"
#include "device/head_read.h"
#include "link/unit_link.h"

namespace {

constexpr int kConfigByte = 10;
constexpr int kVectorSize = 8;

class CDspicFamily final : public CUnitFamily {
 public:
  const char* Name() const override { return "dsPIC"; }
  int FuseBytesShown() const override { return 16; }
  int FuseBytesKept() const override { return 16; }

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

  bool UsesTableWords() const override { return true; }
  bool HasNote() const override { return false; }
  // Extended addresses of 1 MiB and above cannot belong to a dsPIC.
  uint32_t ImageAddressLimit() const override { return 0x100000; }

  int ReadHead(CUnitLink& chan) const override { return ReadHeadDspic(chan, chan.Head().flashTop); }
  bool KeepsItsRate() const override { return true; }

  void DecodeFuses(TDeviceHead& head) const override {
    head.locked = (head.fuseBytes[kConfigByte] & 0x02) == 0 ? 1 : 0;
  }

  int LockBootSign(CUnitLink& chan) const override {
    // The data bytes of the word that carries table bytes 46 and 47.
    const uint8_t erased[2] = {0xFF, 0xFF};
    const uint32_t runMarkWord = static_cast<uint32_t>(chan.Head().tableAddress + 40);
    return chan.WriteUnitBytes(runMarkWord, erased, 2) != TFrameResult::kDone ? 1 : 0;
  }

  bool FirstPageHoldsBootVector() const override { return true; }

  void MaskKeptBytes(const uint8_t* image, uint32_t address, int, uint8_t* page, int n) const override {
    if (address == 0) std::memcpy(page, image, static_cast<size_t>(std::min(kVectorSize, n)));
  }

  // dsPIC fuses are not set by the bootloader.
  bool HasLockStep() const override { return false; }

  // The application's first 8 bytes lie in the first words of the HW table
  // (the upload's last step put them there). The download gives the
  // application its own bytes back and leaves the table out, so that the file
  // uploads again to a unit that starts it; with the unit's jump the
  // application would never run.
  int CompleteDownload(CUnitLink& chan) const override {
    THexFile& image = chan.Image();
    const uint32_t table = static_cast<uint32_t>(chan.Head().tableAddress);
    uint8_t vector[kVectorSize];
    if (ReadBlock(chan, table, vector, kVectorSize) != 0) {
      // The pages are all read; a repeated step reads only the table again.
      chan.SetResumePoint({static_cast<int>(image.size), 0});
      return 1;
    }
    if (image.size < static_cast<uint32_t>(kVectorSize)) return 0;
    std::memcpy(image.data.get(), vector, kVectorSize);
    if (table < image.size) {
      const uint32_t end = std::min<uint32_t>(image.size, table + HWT_WORDS_SIZE);
      std::memset(image.data.get() + table, 0xFF, end - table);
    }
    return 0;
  }
};

}  // namespace

const CUnitFamily& DspicFamily() {
  static const CDspicFamily family;
  return family;
}
