// The small command operations that the jobs and device operations are built
// from: address, page read and write, partial write, single-byte store/load.
// Each tries three times with 30 ms pauses; an ACK with an unexpected index
// ends the attempts at once, because repeating would write twice. A repeat
// after a lost answer first sets the address again: the unit may have done
// the request and moved on, and what is repeated must land where it was meant.

#include "link/frame_link.h"

namespace {

constexpr int kAttempts = 3;

}  // namespace

void CFrameLink::RetryPause() const { clock_.Pause(timing_.retryPauseMs); }

TFrameResult CFrameLink::SetAddress(uint32_t address, uint8_t flags) {
  const uint8_t what = static_cast<uint8_t>(flags | SET_ADR);
  const int width = shape_.addressWidth == 3 || shape_.addressWidth == 4 ? shape_.addressWidth : 2;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const TFrameResult r = SendArgument(what, address, width);
    if (r == TFrameResult::kDone) return TFrameResult::kDone;
    if (r == TFrameResult::kAckIndexError) return TFrameResult::kOperationFailed;
    RetryPause();
  }
  return TFrameResult::kOperationFailed;
}

TFrameResult CFrameLink::ReadPage(uint32_t address, int count) {
  if (SetAddress(address, 0) != TFrameResult::kDone) return TFrameResult::kOperationFailed;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const TFrameResult r = SendCmdByte(PAGE_RDPG | GET_DATA, static_cast<uint8_t>(count & 0xFF));
    if (r == TFrameResult::kDone) return TFrameResult::kDone;
    if (r == TFrameResult::kAckIndexError) return TFrameResult::kOperationFailed;
    RetryPause();
  }
  return TFrameResult::kOperationFailed;
}

TFrameResult CFrameLink::WritePage(uint32_t address, uint32_t previousEnd, const uint8_t* data, int n) {
  constexpr TFrameResult kDone = TFrameResult::kDone;
  constexpr TFrameResult kFailed = TFrameResult::kOperationFailed;
  if (address == 0 && shape_.firstPageHoldsBootVector) {
    // The first page holds the reset vector the bootloader jumps through:
    // load the page, put bytes 8.. in, then the whole page with erase and
    // write. No repeats here.
    if (SetAddress(0, 0) != kDone) return kFailed;
    if (SendCmd(PAGE_RDPG | NOP) != kDone) return kFailed;
    if (SetAddress(8, 0) != kDone) return kFailed;
    if (SendFrame(SND_DATA, n > 8 ? n - 8 : 0, n > 8 ? data + 8 : nullptr) != kDone) return kFailed;
    if (SetAddress(0, 0) != kDone) return kFailed;
    if (SendFrame(PAGE_ERPG | PAGE_WRPG | NOP, n, data) != kDone) return kFailed;
    return kDone;
  }
  // The unit moves its address on after a page write, so consecutive pages
  // need no new address.
  if (address != previousEnd && SetAddress(address, 0) != kDone) return kFailed;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const TFrameResult r = SendFrame(PAGE_ERPG | PAGE_WRPG | SND_DATA, n, data);
    if (r == kDone) return kDone;
    if (r == TFrameResult::kAckIndexError) return kFailed;
    RetryPause();
    if (SetAddress(address, 0) != kDone) return kFailed;
  }
  return kFailed;
}

TFrameResult CFrameLink::WriteAt(uint32_t address, const uint8_t* data, int n) {
  constexpr TFrameResult kDone = TFrameResult::kDone;
  constexpr TFrameResult kFailed = TFrameResult::kOperationFailed;
  if (SetAddress(address, 0) != kDone) return kFailed;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // A page write whose answer was lost has moved the unit's address to the
    // next page; loading that one would carry its bytes into this page.
    if (attempt > 0 && SetAddress(address, 0) != kDone) return kFailed;
    TFrameResult r = SendCmd(PAGE_RDPG | NOP);
    if (r == TFrameResult::kAckIndexError) return kFailed;
    if (r == kDone) {
      if (SetAddress(address, 0) != kDone) return kFailed;
      r = SendFrame(PAGE_ERPG | PAGE_WRPG | SND_DATA, n, data);
      if (r == kDone) return kDone;
      if (r == TFrameResult::kAckIndexError) return kFailed;
    }
    RetryPause();
  }
  return kFailed;
}

// A store may set something off in the unit (a bus step of the TWI
// registers), so it is never sent twice when the unit already did it: after
// a lost answer the address is set again, and the index of that answer tells
// whether the store was carried out. When it cannot tell, the store fails.
TByteResult CFrameLink::StoreByte(uint32_t address, uint8_t value) {
  bool unsure = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) RetryPause();
    if (SetAddress(address, 0) != TFrameResult::kDone) return TByteResult::kAddressNotSet;
    if (unsure) {
      if (unsureResolved_ > 0 && unsureCarriedOut_ == unsureResolved_) return TByteResult::kDone;
      if (unsureResolved_ == 0 || unsureCarriedOut_ != 0) return TByteResult::kCommandFailed;
    }
    const TFrameResult r = SendCmdByte(ST, value);
    if (r == TFrameResult::kDone) return TByteResult::kDone;
    unsure = unsureExchanges_ > 0;
    if (!unsure && r != TFrameResult::kRefused) return TByteResult::kCommandFailed;
  }
  return TByteResult::kCommandFailed;
}

// A load only reads, so it is simply asked again.
TByteResult CFrameLink::LoadByte(uint32_t address, uint8_t& value) {
  if (SetAddress(address, 0) != TFrameResult::kDone) return TByteResult::kAddressNotSet;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) RetryPause();
    const TFrameResult r = SendCmd(LD);
    if (r == TFrameResult::kDone) {
      value = replyData_[0];
      return TByteResult::kDone;
    }
    if (r == TFrameResult::kAckIndexError) break;
  }
  return TByteResult::kCommandFailed;
}
