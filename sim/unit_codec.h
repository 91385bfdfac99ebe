#pragma once
// The unit's side of the wire format: the frame checksum, the data scrambling
// in both directions, the ACK/NACK byte and the speed table. Written apart from
// the host's protocol code on purpose, so that the simulated unit checks the
// host instead of sharing its mistakes.

#include <cstddef>
#include <cstdint>

constexpr uint8_t kAnnounceByte = 0xEF;
constexpr uint8_t kCheckByte = 0xBF;

// Request WHAT bits.
constexpr uint8_t kFlagReadPage = 0x10;
constexpr uint8_t kFlagErasePage = 0x20;
constexpr uint8_t kFlagWritePage = 0x40;

enum TUnitCommand : int {
  CMD_NOP = 0,
  CMD_GET_HW_T = 1,
  CMD_SET_SPEED = 2,
  CMD_GET_ADR = 3,
  CMD_SET_ADR = 4,
  CMD_RD_FUSES = 5,
  CMD_LK_FUSES = 6,
  CMD_GET_DEBUG = 7,
  CMD_SND_DATA = 8,
  CMD_GET_DATA = 9,
  CMD_SND_SPEC = 10,
  CMD_GET_CRC = 11,
  CMD_ST = 12,
  CMD_LD = 13,
  CMD_RESET = 15,
};

// 16-bit checksum of frames in both directions: register starts at 1, data
// bits enter at bit 0 least significant first, polynomial 0x1083, no final XOR.
uint16_t UnitFrameCrc(const uint8_t* bytes, size_t count);

// SND_DATA data as received -> plain bytes (in place).
void UnitDescrambleRequest(uint8_t* data, size_t n);
// Plain reply data -> bytes as sent, with dlen the DLEN byte (0 for 256).
void UnitScrambleReply(uint8_t* data, size_t n, uint8_t dlen);

// The ACK (ack = true) or NACK byte carrying index, with its parity bits.
uint8_t UnitAckByte(int index, bool ack);

// Baud rate of a SET_SPEED code (code AND 0x7F; unknown codes give 57600).
int UnitBaudOfSpeedCode(int code);
