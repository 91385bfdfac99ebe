// EEPROM served by the bootloader itself: block forms of LD (32 bytes per
// request) and ST (up to one 64-byte block per request), 16 address bits.

#include <algorithm>
#include <cstring>

#include "device/ee_transfer_ways.h"
#include "link/link_session.h"

namespace {

constexpr int kReadBlock = 32;
constexpr int kWriteBlock = 64;
constexpr int kLoadFailed = 4;
constexpr int kRequestHead = 3;  // address low, address high, count
constexpr int kAttempts = 3;

}  // namespace

int ReadEeDirect(CLinkSession& chan) {
  // Two link checks first; what they say does not matter.
  chan.TryCon(0);
  chan.TryCon(0);
  for (int i = 0; i < chan.rangeLength; i += kReadBlock) {
    if (chan.StopRequested()) return 0;
    const int n = std::min(kReadBlock, chan.rangeLength - i);
    const int address = chan.rangeStart + i;
    chan.SetPhaseProgress(i);
    const uint32_t request = static_cast<uint32_t>(address & 0xFFFF) | (static_cast<uint32_t>(n) << 16);
    // The block request carries its own address, so a request whose answer
    // was lost or garbled is simply asked again.
    bool read = false;
    for (int attempt = 0; attempt < kAttempts && !read; ++attempt) {
      if (attempt > 0) chan.RetryPause();
      if (chan.SendCmd24(LD, request) != TFrameResult::kDone) continue;
      if (chan.rxLength != n + kRequestHead) return kLoadFailed;
      read = true;
    }
    if (!read) return kLoadFailed;
    std::memcpy(chan.eeBuffer + i, chan.replyData + kRequestHead, static_cast<size_t>(n));
  }
  return 0;
}

int WriteEeDirect(CLinkSession& chan) {
  const int start = chan.rangeStart;
  const int end = start + chan.rangeLength;
  uint8_t request[kRequestHead + kWriteBlock];
  int i = 0;
  for (int block = start - start % kWriteBlock; block < end; block += kWriteBlock) {
    if (chan.StopRequested()) return 0;
    const int address = std::max(block, start);
    const int n = std::min(block + kWriteBlock, end) - address;
    chan.SetPhaseProgress(i);
    request[0] = static_cast<uint8_t>(address);
    request[1] = static_cast<uint8_t>(address >> 8);
    request[2] = static_cast<uint8_t>(n);
    std::memcpy(request + kRequestHead, chan.eeBuffer + i, static_cast<size_t>(n));
    if (const TFrameResult r = chan.SendFrame(ST, n + kRequestHead, request); r != TFrameResult::kDone)
      return ResultNumber(r);
    i += n;
  }
  chan.SetPhaseProgress(i);
  return 0;
}
