/*
 * Stateless helpers for the unit's side of the wire format: the frame checksum, position-dependent
 * scrambling of request and reply data, the parity-carrying ACK/NACK byte and the speed-code
 * table.
 */
#include "unit_codec.h"

uint16_t UnitFrameCrc(const uint8_t* bytes, size_t count) {
  uint32_t reg = 1;
  for (size_t i = 0; i < count; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      // The bit about to leave bit 15 decides the polynomial XOR, so it is read before the shift
      // moves the next data bit into bit 0.
      const bool carry = (reg & 0x8000u) != 0;
      reg = ((reg << 1) | ((bytes[i] >> bit) & 1u)) & 0xFFFFu;
      if (carry) reg ^= 0x1083u;
    }
  }
  return static_cast<uint16_t>(reg);
}

void UnitDescrambleRequest(uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>((data[i] - (i + 1)) ^ 0xC6);
}

void UnitScrambleReply(uint8_t* data, size_t n, uint8_t dlen) {
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>((data[i] ^ 0xC6) + (dlen - i));
}

uint8_t UnitAckByte(int index, bool ack) {
  // Bit 7 is always set, the index fills bits 0-3 and the ACK flag bit 4; bit 5 then holds the
  // parity of bits 1 and 3, bit 6 that of bits 0, 2 and 4.
  uint8_t b = static_cast<uint8_t>(0x80 | (index & 0x0F) | (ack ? 0x10 : 0));
  const int p5 = ((b >> 1) ^ (b >> 3)) & 1;
  const int p6 = (b ^ (b >> 2) ^ (b >> 4)) & 1;
  return static_cast<uint8_t>(b | (p5 << 5) | (p6 << 6));
}

int UnitBaudOfSpeedCode(int code) {
  switch (code & 0x7F) {
    case 1: return 115200;
    case 2: return 250000;
    case 3: return 500000;
    case 4: return 1000000;
    case 34: return 345500;
    case 69: return 691000;
    default: return 57600;
  }
}
