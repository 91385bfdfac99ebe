/*
 * Feeds one host byte at a time through a five-stage state machine that collects WHAT, DLEN, data
 * and a little-endian CRC into frame_. It reports check bytes, stray high-bit bytes, complete
 * frames and CRC mismatches.
 */
#include "request_parser.h"

#include "unit_codec.h"

CRequestParser::TEvent CRequestParser::Push(uint8_t b, uint64_t nowUs) {
  if (stage_ != 0 && nowUs - lastUs_ > gapUs_) stage_ = 0;
  lastUs_ = nowUs;
  switch (stage_) {
    case 0:
      if (b == kCheckByte) return EV_CHECK_BYTE;
      if (b & 0x80) return EV_STRAY;
      frame_[0] = b;
      stage_ = 1;
      return EV_NONE;
    case 1:
      frame_[1] = b;
      // A DLEN of 0 stands for 256 data bytes, the most frame_ holds.
      length_ = b == 0 ? 256 : b;
      got_ = 0;
      stage_ = 2;
      return EV_NONE;
    case 2:
      frame_[2 + got_++] = b;
      if (got_ == length_) stage_ = 3;
      return EV_NONE;
    case 3:
      frame_[2 + length_] = b;
      stage_ = 4;
      return EV_NONE;
    default: {
      frame_[3 + length_] = b;
      stage_ = 0;
      const uint16_t crc = UnitFrameCrc(frame_, 2 + length_);
      const uint16_t got = static_cast<uint16_t>(frame_[2 + length_] | (b << 8));
      return crc == got ? EV_FRAME : EV_BAD_CRC;
    }
  }
}
