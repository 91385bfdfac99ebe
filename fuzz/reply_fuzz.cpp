// The frame receiver: the channel sends requests and reads whatever a unit
// answers, from a scripted port that serves the fuzzer's bytes and answers
// "nothing" at once when they run out, so no read ever waits.
//
// Input: exchanges of [command][flags][answer length][answer bytes]. The
// command's low bit picks a reply frame (odd) or an ACK (even); flags bit 0
// arms the tunnel probe, bit 1 forgets the expected index (as a restart does).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "link/link_session.h"
#include "link/serial_port.h"
#include "tests/support/session_access.h"

namespace {

class CScriptedPort final : public CSerialPort {
 public:
  void Serve(const uint8_t* bytes, size_t count) {
    next_ = bytes;
    end_ = bytes + count;
  }
  void SetReadWait(int) override {}
  int ReadByte(uint8_t& b) override {
    if (next_ == end_) return 0;
    b = *next_++;
    return 1;
  }
  void WriteByte(uint8_t) override {}
  void FlushInput() override { next_ = end_; }
  TPortSettings SaveSettings() override { return {}; }
  void RestoreSettings(const TPortSettings&) override {}
  int Baud() const override { return 57600; }

 private:
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CLinkSession chan;
  auto owned = std::make_unique<CScriptedPort>();
  CScriptedPort* port = owned.get();
  CSessionAccess::Port(chan) = std::move(owned);
  CSessionAccess::ExpectedIndex(chan) = 0;
  const uint8_t request[4] = {0x12, 0x34, 0x56, 0x78};
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t what = data[at];
    const uint8_t flags = data[at + 1];
    size_t length = data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    port->Serve(data + at, length);
    at += length;
    CSessionAccess::TunnelProbe(chan) = flags & 1;
    if (flags & 2) CSessionAccess::ExpectedIndex(chan) = -1;
    const int n = 1 + (flags >> 2) % 4;
    const TFrameResult result = chan.Frames().SendFrame(what, n, request);
    // A reply frame must stay within the receive buffer, whatever it claimed.
    if (result == TFrameResult::kDone && (what & 1) && (chan.ReplyLength() < 1 || chan.ReplyLength() > 256))
      __builtin_trap();
  }
  CSessionAccess::Port(chan).reset();
  return 0;
}
