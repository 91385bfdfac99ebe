#include "device/family/unit_family.h"

#include <cstdio>

#include "link/device_ops.h"
#include "device/family/family_list.h"

// The only place that turns a family number into its behaviour.
const CUnitFamily& FamilyOf(int family) {
  switch (family) {
    case FAMILY_DSPIC: return DspicFamily();
    case FAMILY_SH2: return Sh2Family();
    case FAMILY_SAMC: return SamcFamily();
    default: return AvrFamily();
  }
}

int CUnitFamily::AddressWidth(const TDeviceHead& head) const { return AddressWidthOfFlashTop(head.flashTop); }
void CUnitFamily::MaskKeptBytes(const uint8_t*, uint32_t, int, uint8_t*, int) const {}
int CUnitFamily::LockProcessor(CUnitLink&) const { return 0; }
void CUnitFamily::RenewTable(TDeviceHead&) const {}
int CUnitFamily::SendEndSpecial(CUnitLink&) const { return 0; }
int CUnitFamily::CompleteDownload(CUnitLink&) const { return 0; }
void CUnitFamily::PrepareDownloadForStore(THexFile&) const {}

int CUnitFamily::BootPercent(const TDeviceHead& h) { return h.flashBlocks ? h.bootPages * 100 / h.flashBlocks : 0; }

std::string CUnitFamily::BootLengthInWords(const TDeviceHead& h) {
  char text[96];
  std::snprintf(text, sizeof text, "%i words (%i%%)", h.bootPages * 128, BootPercent(h));
  return text;
}
