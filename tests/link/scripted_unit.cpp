/*
 * Simulates the unit at the far end of a virtual line for the link tests. Bytes the host writes
 * reach Feed, which builds requests from them: a lone check byte, or a frame of what, dlen, data
 * and two CRC bytes. Complete records each request and answers it in one of three ways: silence, a
 * reply from the test's callback, or DefaultAnswer, which keeps a running index, an address and a
 * memory image. All shared state sits behind mutex_. Callbacks and line writes run outside it.
 * AttachTo must come first, since Send does nothing until output is set.
 */
#include "scripted_unit.h"

#include "link/virtual_line.h"
#include "link/link_session.h"

namespace {
// Index sequence of the simulated unit: 0 and 1 are only reached after Announce or SetIndex, and
// after 15 it wraps to 2, e.g. Next(14)=15, Next(15)=2.
int Next(int index) { return index + 1 == 16 ? 2 : index + 1; }
}  // namespace

// Low nibble is the index, bit 4 marks ACK, bits 5 and 6 are parity over those five bits, bit 7
// always set. Example AckByte(1): b=0x11, p5=(8^2)&1=0, p6=(0x11^0x04^0x01)&1=0, giving 0x91;
// AckByte(0) gives 0xD0, since p6 comes out 1.
uint8_t CScriptedUnit::AckByte(int index, bool ack) {
  const int b = (index & 0x0F) | (ack ? 0x10 : 0);
  const int p5 = ((b >> 1) ^ (b >> 3)) & 1;
  const int p6 = (b ^ (b >> 2) ^ (b >> 4)) & 1;
  return static_cast<uint8_t>(0x80 | b | (p5 << 5) | (p6 << 6));
}

// Data bytes go out as (plain^0xC6)+(dlen-i), a count that falls byte by byte, e.g. {0xAB,0xCD}
// with dlen 2 becomes 0x6F,0x0C. A 256-byte payload gets dlen 0, so its offsets wrap modulo 256.
// The CRC covers header and scrambled data and goes low byte first.
std::vector<uint8_t> CScriptedUnit::ReplyFrame(int index, const std::vector<uint8_t>& plain, uint8_t what) {
  const int n = static_cast<int>(plain.size());
  const int dlen = n & 0xFF;
  std::vector<uint8_t> f = {what, static_cast<uint8_t>(index), static_cast<uint8_t>(dlen)};
  for (int i = 0; i < n; ++i) f.push_back(static_cast<uint8_t>((plain[i] ^ 0xC6) + (dlen - i)));
  const uint16_t crc = CFrameLink::FrameCrc(f.data(), static_cast<int>(f.size()));
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

// The receiver captures this, so the unit must outlive any byte the line can still deliver to it.
// Output and baud changes go to the peer end, never to the host end.
void CScriptedUnit::AttachTo(CVirtualLine& line) {
  CVirtualLine::CEnd* peer = &line.Peer();
  output = [peer](const uint8_t* d, size_t n) { peer->Write(d, n); };
  setBaud = [peer](int baud) { peer->SetBaud(baud); };
  peer->SetReceiver([this](uint8_t b) { Feed(b); });
}

void CScriptedUnit::Send(const std::vector<uint8_t>& bytes) {
  // An empty vector sends nothing, which is how answer callbacks ask for silence on one request.
  if (output && !bytes.empty()) output(bytes.data(), bytes.size());
}

// Resetting the index to 0 makes the next default ACK carry index 1. Dropping pending_ discards
// any half-received frame. The byte is sent after the lock is released.
void CScriptedUnit::Announce() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index_ = 0;
    pending_.clear();
  }
  Send({ANNOUNCE_BYTE});
}

void CScriptedUnit::SetAnswer(TAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = std::move(answer);
}

void CScriptedUnit::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

int CScriptedUnit::Index() {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_;
}

void CScriptedUnit::SetIndex(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  index_ = index;
}

std::vector<TRequest> CScriptedUnit::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void CScriptedUnit::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

void CScriptedUnit::Feed(uint8_t b) {
  TRequest r;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A check byte counts only between frames; inside a frame the same value is just data.
    if (pending_.empty() && b == CHECK_BYTE) {
      r.check = true;
    } else {
      pending_.push_back(b);
      if (pending_.size() < 2) return;
      // dlen 0 means 256 data bytes. The frame is complete at what + dlen + n data + 2 CRC bytes.
      const size_t n = pending_[1] == 0 ? 256 : pending_[1];
      if (pending_.size() < n + 4) return;
      r.what = pending_[0];
      r.dlen = pending_[1];
      r.wire.assign(pending_.begin() + 2, pending_.begin() + 2 + static_cast<long>(n));
      r.plain = r.wire;
      if ((r.what & 0x0F) == SND_DATA)
        for (size_t i = 0; i < n; ++i) r.plain[i] = static_cast<uint8_t>((r.wire[i] - i - 1) ^ 0xC6);
      const uint16_t crc = CFrameLink::FrameCrc(pending_.data(), static_cast<int>(n + 2));
      // A bad checksum is only recorded; the request is still answered like any other.
      r.crcOk = pending_[n + 2] == (crc & 0xFF) && pending_[n + 3] == (crc >> 8);
      pending_.clear();
    }
  }
  Complete(std::move(r));
}

void CScriptedUnit::Complete(TRequest r) {
  TAnswer answer;
  bool silent;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The callback and flag are copied under the lock, then used outside it. An answer callback
    // may therefore call locking members such as Index without deadlocking on the non-recursive
    // mutex.
    requests_.push_back(r);
    answer = answer_;
    silent = silent_;
  }
  // A silent unit still records the request, so tests can check what was sent without any answer.
  if (silent) return;
  std::optional<std::vector<uint8_t>> custom;
  if (answer) custom = answer(r);
  // A custom answer replaces DefaultAnswer entirely, so the unit's index does not advance and no
  // speed change is made.
  if (custom) {
    Send(*custom);
    return;
  }
  Send(DefaultAnswer(r));
  // The ACK goes out at the old speed before the peer switches. Swapping these two steps would
  // send the ACK at a rate the host is no longer reading.
  if (!r.check && (r.what & 0x0F) == SET_SPEED && setBaud) setBaud(SpeedCodeBaud(r.plain[0]));
}

std::vector<uint8_t> CScriptedUnit::DefaultAnswer(const TRequest& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The check byte is answered with the index of the last exchange; it does
  // not count as an exchange itself.
  if (r.check) return {AckByte(index_)};
  // Every frame, answered or not by the host's reading, moves the index on once.
  index_ = Next(index_);
  const int code = r.what & 0x0F;
  if (code == SET_ADR) {
    address_ = 0;
    // The address is assembled low byte first from however many bytes arrived, e.g.
    // {0x56,0x34,0x12} gives 0x123456.
    for (size_t i = 0; i < r.plain.size(); ++i) address_ |= static_cast<uint32_t>(r.plain[i]) << (8 * i);
  } else if (code == ST) {
    memory[address_ & 0xFFFF] = r.plain[0];
  }
  // Even command codes get a bare ACK; odd ones get a reply frame carrying the new index.
  if ((code & 1) == 0) return {AckByte(index_)};
  std::vector<uint8_t> data = {0};
  if (code == LD) {
    data = {memory[address_ & 0xFFFF]};
  } else if (code == GET_ADR) {
    data = {static_cast<uint8_t>(address_), static_cast<uint8_t>(address_ >> 8)};
  } else if (code == GET_DATA) {
    // A count of 0 asks for 256 bytes, matching the dlen rule.
    const int count = r.plain[0] == 0 ? 256 : r.plain[0];
    data.assign(memory + (address_ & 0xFFFF), memory + (address_ & 0xFFFF) + count);
  }
  return ReplyFrame(index_, data);
}
