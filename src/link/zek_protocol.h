#pragma once
// The words of the ZEK bootloader's protocol and of the channel's jobs, which
// the link layer and the device layer above it share: job codes and phases,
// command and SND_SPEC codes, the speed codes and the limits of a job.

#include <cstdint>

// Job codes.
enum : int {
  JOB_NONE = 0,
  JOB_RDHEAD = 1,
  JOB_UPLOAD = 2,
  JOB_DNLOAD = 3,
  JOB_LD = 4,
  JOB_ST = 5,
  JOB_SPEED = 6,
  JOB_EERD = 7,
  JOB_EEWR = 8,
  JOB_WRDIRECT = 9,
  JOB_TEST = 10,
};

// Command codes of the bootloader (bits 0-3 of WHAT) and the page flags.
constexpr uint8_t NOP = 0;
constexpr uint8_t GET_HW_T = 1;
constexpr uint8_t SET_SPEED = 2;
constexpr uint8_t GET_ADR = 3;
constexpr uint8_t SET_ADR = 4;
constexpr uint8_t RD_FUSES = 5;
constexpr uint8_t LK_FUSES = 6;
constexpr uint8_t GET_DEBUG = 7;
constexpr uint8_t SND_DATA = 8;
constexpr uint8_t GET_DATA = 9;
constexpr uint8_t SND_SPEC = 10;
constexpr uint8_t GET_CRC = 11;
constexpr uint8_t ST = 12;
constexpr uint8_t LD = 13;
constexpr uint8_t RESET = 15;
constexpr uint8_t PAGE_RDPG = 0x10;
constexpr uint8_t PAGE_ERPG = 0x20;
constexpr uint8_t PAGE_WRPG = 0x40;

// Job phases. Odd phases are working steps, the even ones between them
// transitions; the numbers show in progress (phase / 2 picks the step weight).
enum : int {
  PHASE_START = 0,
  PHASE_READ_HEAD = 1,
  PHASE_AFTER_HEAD = 2,
  // JOB_UPLOAD
  PHASE_LOAD_HEX = 3,
  PHASE_AFTER_LOAD_HEX = 4,
  PHASE_LOCK_BOOT_SIGN = 5,
  PHASE_AFTER_LOCK_BOOT_SIGN = 6,
  PHASE_UPLOADING = 7,
  PHASE_AFTER_UPLOADING = 8,
  PHASE_VERIFYING = 9,
  PHASE_AFTER_VERIFYING = 10,
  PHASE_LOCK_PROCESSOR = 11,
  PHASE_AFTER_LOCK_PROCESSOR = 12,
  PHASE_FINISH_BOOT = 13,
  // JOB_DNLOAD, JOB_EERD, JOB_EEWR; JOB_SPEED changes the speed in PHASE_PREPARE
  PHASE_PREPARE = 3,
  PHASE_AFTER_PREPARE = 4,
  PHASE_TRANSFER = 5,
  PHASE_AFTER_TRANSFER = 6,
  PHASE_STORE = 7,
};

// Code bytes of SND_SPEC.
constexpr uint8_t SPEC_TUNNEL_CLOSE = 0x20;  // the relaying unit drops the tunnel
constexpr uint8_t SPEC_TUNNEL_OPEN = 0x21;   // then SPEC_TUNNEL_RELAY: the relay opens
constexpr uint8_t SPEC_TUNNEL_RELAY = 0x28;
constexpr uint8_t SPEC_TUNNEL_END = 0x29;    // after RESET, before SPEC_TUNNEL_CLOSE
constexpr uint8_t SPEC_TUNNEL_PROBE = 0x2F;  // a unit behind a tunnel answers twice
constexpr uint8_t SPEC_UPLOAD_START = 0xA0;  // before an upload's pages and a direct write
constexpr uint8_t SPEC_SH2_COMMIT = 0xAA;
constexpr uint8_t SPEC_SAMC_COMMIT = 0xB0;

// Speed codes of 128 and above change only the host's side of the line.
constexpr int SPEED_HOST_LOW = 128;   // back to 57600
// A bootloader that has just started listens at this rate.
constexpr int kAnnounceBaud = 57600;
constexpr int SPEED_HOST_HIGH = 129;  // 115200

// Arguments of JOB_TEST.
constexpr int TEST_ENTER_TUNNEL = 0;
constexpr int TEST_LEAVE_TUNNEL = 255;

// Raw bytes outside frames.
constexpr uint8_t ANNOUNCE_BYTE = 0xEF;
// The most bytes a drain of the line reads: two whole frames.
constexpr int kMostStrayBytes = 2 * (5 + 256);
constexpr uint8_t CHECK_BYTE = 0xBF;

// What a frame needs to know of the unit on the line. The device layer hands
// it over whenever its head read learns the unit's family and memory top.
struct TFrameShape {
  // Bytes of an address in SET_ADR (2, 3 or 4).
  int addressWidth = 2;
  // Page 0 carries the jump into the bootloader: WritePage writes it through
  // the page buffer, keeping those bytes, without repeats.
  bool firstPageHoldsBootVector = false;
};

// What the head read found that the unit's bootloader can do about its rate.
enum class TUnitRate {
  kHighSpeed,    // the high-speed bit: it follows SET_SPEED
  kNoHighSpeed,  // it stays at the rate it announced at
  kKeepsRate,    // dsPIC units keep their rate whatever their bits say
};

// A job step fails for good on its fourth communication failure.
constexpr int kStepRetries = 3;
constexpr int kTextSize = 256;
constexpr int kEeBufferSize = 32768;

// The baud rate of a speed code (code AND 0x7F; unknown codes give 57600).
int SpeedCodeBaud(int code);
