#pragma once
// Splits the byte stream from the host into check bytes and request frames
// (WHAT, DLEN, data, CRCLO, CRCHI). A frame whose bytes stop arriving for
// longer than the gap is abandoned, so that the retry of a host that lost its
// answer starts cleanly.

#include <cstdint>

class CRequestParser {
 public:
  enum TEvent { EV_NONE, EV_CHECK_BYTE, EV_FRAME, EV_BAD_CRC, EV_STRAY };

  explicit CRequestParser(uint64_t gapUs = 150000) : gapUs_(gapUs) {}
  TEvent Push(uint8_t b, uint64_t nowUs);
  void Reset() { stage_ = 0; }
  bool MidFrame() const { return stage_ != 0; }

  // The last complete frame (valid after EV_FRAME or EV_BAD_CRC).
  uint8_t What() const { return frame_[0]; }
  int Length() const { return length_; }
  // Data as received (SND_DATA still scrambled).
  const uint8_t* Data() const { return frame_ + 2; }

 private:
  uint64_t gapUs_;
  uint64_t lastUs_ = 0;
  int stage_ = 0;  // 0 idle, 1 after WHAT, 2 data, 3 CRCLO, 4 CRCHI
  int length_ = 0;
  int got_ = 0;
  uint8_t frame_[2 + 256 + 2] = {};
};
