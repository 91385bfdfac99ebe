/*
 * Common family behaviour: ApplyFuseReply keeps at most the family's fuseBytesKept bytes of a
 * reply, zeroes the rest and decodes them. Decoding presets locked 1 and no errors and leaves them
 * so for command set level 0; otherwise the family's DecodeFuseBytes decides. The optional upload
 * and download steps default to doing nothing and return kDone.
 */
#include "device/family/unit_family.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

void CUnitFamily::ApplyFuseReply(TDeviceHead& head, const uint8_t* reply, int length) const {
  std::memset(head.fuseBytes, 0, sizeof head.fuseBytes);
  const int kept = std::clamp(length, 0, traits_.fuseBytesKept);
  if (kept > 0) std::memcpy(head.fuseBytes, reply, static_cast<size_t>(kept));
  DecodeFuses(head);
}

void CUnitFamily::DecodeFuses(TDeviceHead& head) const {
  head.locked = 1;
  head.fuseErrors = 0;
  if (head.commandSetLevel == 0) return;
  DecodeFuseBytes(head);
}

void CUnitFamily::MaskKeptBytes(const uint8_t*, uint32_t, int, uint8_t*, int) const {}
TOpResult CUnitFamily::LockProcessor(CJobContext&) const { return TOpResult::kDone; }
void CUnitFamily::RenewTable(TDeviceHead&) const {}
TOpResult CUnitFamily::SendEndSpecial(CJobContext&) const { return TOpResult::kDone; }
TOpResult CUnitFamily::CompleteDownload(CJobContext&) const { return TOpResult::kDone; }
void CUnitFamily::PrepareDownloadForStore(THexFile&) const {}

// Integer share: bootPages 4 of 64 flashBlocks gives 6.
int CUnitFamily::BootPercent(const TDeviceHead& h) { return h.flashBlocks ? h.bootPages * 100 / h.flashBlocks : 0; }

std::string CUnitFamily::BootLengthInWords(const TDeviceHead& h) {
  char text[96];
  std::snprintf(text, sizeof text, "%i words (%i%%)", h.bootPages * 128, BootPercent(h));
  return text;
}
