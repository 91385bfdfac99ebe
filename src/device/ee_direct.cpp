// EEPROM served by the bootloader itself: block forms of LD (32 bytes per
// request) and ST (up to one 64-byte block per request), 16 address bits.

#include <algorithm>
#include <cstring>

#include "device/ee_transfer_ways.h"
#include "device/job_context.h"

namespace {

constexpr int kReadBlock = 32;
constexpr int kWriteBlock = 64;
constexpr int kRequestHead = 3;  // address low, address high, count
constexpr int kAttempts = 3;

// A refused block is final; any other failure may be the line's.
TEeResult BlockWriteFailure(TFrameResult r) {
  return r == TFrameResult::kRefused ? TEeResult::kBlockRefused : TEeResult::kBlockLost;
}

}  // namespace

TEeResult ReadEeDirect(CJobContext& chan) {
  // Two link checks first; what they say does not matter.
  chan.Link().CheckLink(0);
  chan.Link().CheckLink(0);
  const TJobRange range = chan.JobRange();
  for (int i = 0; i < range.length; i += kReadBlock) {
    if (chan.StopAsked()) return TEeResult::kDone;
    const int n = std::min(kReadBlock, range.length - i);
    const int address = range.start + i;
    chan.SetStepProgress(i);
    const uint32_t request = static_cast<uint32_t>(address & 0xFFFF) | (static_cast<uint32_t>(n) << 16);
    // The block request carries its own address, so a request whose answer
    // was lost or garbled is simply asked again.
    bool read = false;
    for (int attempt = 0; attempt < kAttempts && !read; ++attempt) {
      if (attempt > 0) chan.WaitBeforeRetry();
      if (chan.Link().Command24(LD, request) != TFrameResult::kDone) continue;
      if (chan.Link().ReplyLength() != n + kRequestHead) return TEeResult::kCommandFailed;
      read = true;
    }
    if (!read) return TEeResult::kCommandFailed;
    std::memcpy(chan.EeBuffer() + i, chan.Link().Reply() + kRequestHead, static_cast<size_t>(n));
  }
  return TEeResult::kDone;
}

TEeResult WriteEeDirect(CJobContext& chan) {
  const TJobRange range = chan.JobRange();
  const int start = range.start;
  const int end = start + range.length;
  uint8_t request[kRequestHead + kWriteBlock];
  int i = 0;
  for (int block = start - start % kWriteBlock; block < end; block += kWriteBlock) {
    if (chan.StopAsked()) return TEeResult::kDone;
    const int address = std::max(block, start);
    const int n = std::min(block + kWriteBlock, end) - address;
    chan.SetStepProgress(i);
    request[0] = static_cast<uint8_t>(address);
    request[1] = static_cast<uint8_t>(address >> 8);
    request[2] = static_cast<uint8_t>(n);
    std::memcpy(request + kRequestHead, chan.EeBuffer() + i, static_cast<size_t>(n));
    if (const TFrameResult r = chan.Link().SendData(ST, n + kRequestHead, request); r != TFrameResult::kDone)
      return BlockWriteFailure(r);
    i += n;
  }
  chan.SetStepProgress(i);
  return TEeResult::kDone;
}
