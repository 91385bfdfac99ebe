#include "link/frame_link.h"

// 16-bit checksum of the bootloader's frames: register starts at 1, data bits
// enter at bit 0 from the least significant bit of each byte up, and the
// polynomial 0x1083 is applied whenever a 1 leaves bit 15. No final XOR and no
// zero augmentation.
uint16_t CFrameLink::FrameCrc(const uint8_t* bytes, int count) {
  uint32_t reg = 1;
  for (int i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      const uint32_t top = reg & 0x8000u;
      reg = ((reg << 1) | (b & 1u)) & 0xFFFFu;
      if (top) reg ^= 0x1083u;
      b >>= 1;
    }
  }
  return static_cast<uint16_t>(reg);
}
