// The small command operations that the jobs and device operations are built
// from: address, page read and write, partial write, single-byte store/load.
// Each tries three times with 30 ms pauses; an ACK with an unexpected index
// (18) ends the attempts at once, because repeating would write twice.

#include "link/zek_chan.h"

namespace {

constexpr int kAttempts = 3;
constexpr int kIndexError = 18;

}  // namespace

void CZEKchan::RetryPause() const { Pause(timing_.retryPauseMs); }

int CZEKchan::SetAddress(uint32_t address, uint8_t flags) {
  const uint8_t what = static_cast<uint8_t>(flags | SET_ADR);
  const int width = deviceOps_->AddressWidth(*this);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int r;
    if (width == 4)
      r = SendCmd32(what, address);
    else if (width == 3)
      r = SendCmd24(what, address);
    else
      r = SendCmdWord(what, address);
    if (r == 0) return 0;
    if (r == kIndexError) return 1;
    RetryPause();
  }
  return 1;
}

int CZEKchan::ReadPage(uint32_t address, int count) {
  if (SetAddress(address, 0) != 0) return 1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int r = SendCmdByte(PAGE_RDPG | GET_DATA, static_cast<uint8_t>(count & 0xFF));
    if (r == 0) return 0;
    if (r == kIndexError) return 1;
    RetryPause();
  }
  return 1;
}

int CZEKchan::WritePage(uint32_t address, uint32_t previousEnd, const uint8_t* data, int n) {
  if (address == 0 && deviceOps_->FirstPageHoldsBootVector(*this)) {
    // The first page holds the reset vector the bootloader jumps through:
    // load the page, put bytes 8.. in, then the whole page with erase and
    // write. No repeats here.
    if (SetAddress(0, 0) != 0) return 1;
    if (SendCmd(PAGE_RDPG | NOP) != 0) return 1;
    if (SetAddress(8, 0) != 0) return 1;
    if (SendFrame(SND_DATA, n > 8 ? n - 8 : 0, n > 8 ? data + 8 : nullptr) != 0) return 1;
    if (SetAddress(0, 0) != 0) return 1;
    if (SendFrame(PAGE_ERPG | PAGE_WRPG | NOP, n, data) != 0) return 1;
    return 0;
  }
  // The unit moves its address on after a page write, so consecutive pages
  // need no new address.
  if (address != previousEnd && SetAddress(address, 0) != 0) return 1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int r = SendFrame(PAGE_ERPG | PAGE_WRPG | SND_DATA, n, data);
    if (r == 0) return 0;
    if (r == kIndexError) return 1;
    RetryPause();
    if (SetAddress(address, 0) != 0) return 1;
  }
  return 1;
}

int CZEKchan::WriteAt(uint32_t address, const uint8_t* data, int n) {
  if (SetAddress(address, 0) != 0) return 1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int r = SendCmd(PAGE_RDPG | NOP);
    if (r == kIndexError) return 1;
    if (r == 0) {
      if (SetAddress(address, 0) != 0) return 1;
      r = SendFrame(PAGE_ERPG | PAGE_WRPG | SND_DATA, n, data);
      if (r == 0) return 0;
      if (r == kIndexError) return 1;
    }
    RetryPause();
  }
  return 1;
}

int CZEKchan::StoreByte(uint32_t address, uint8_t value) {
  if (SetAddress(address, 0) != 0) return 3;
  if (SendCmdByte(ST, value) != 0) return 4;
  return 0;
}

int CZEKchan::LoadByte(uint32_t address, uint8_t& value) {
  if (SetAddress(address, 0) != 0) return 3;
  if (SendCmd(LD) != 0) return 4;
  value = replyData[0];
  return 0;
}
