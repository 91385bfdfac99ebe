#pragma once
// How the device layer reaches the unit on the other end of the line: its
// requests, the addresses and pages it moves, and the waits between them.
// It is all the device layer sees of the link, so that a device step cannot
// reach the port, the worker's hand-off or the front end's fields, and a test
// can hand a device step a link of its own. What a job works on (the head,
// the image, its arguments, its progress) is the job's own: device/job_context.h.
//
// Every method runs on the worker thread, inside a job step.

#include <cstdint>

#include "link/frame_result.h"
#include "link/zek_protocol.h"

// The data of the last answer; valid until the next request.
struct TUnitAnswer {
  const uint8_t* data = nullptr;
  int length = 0;
};

// A request's argument as the bootloader reads it: `width` bytes (1 to 4),
// low byte first.
struct TCommandArgument {
  uint8_t bytes[4];
  int width;
};
inline TCommandArgument CommandArgument(uint32_t value, int width) {
  TCommandArgument argument{{}, width < 1 ? 1 : width > 4 ? 4 : width};
  for (int i = 0; i < argument.width; ++i) argument.bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return argument;
}

class CUnitLink {
 public:
  virtual ~CUnitLink() = default;

  // ---- requests to the bootloader ----
  // Sends a request frame with `n` bytes of data; kDone when the unit
  // acknowledged it, its answer (if any) then being Answer().
  virtual TFrameResult SendData(uint8_t what, int n, const uint8_t* data) = 0;
  // The data of the last request's answer, as received.
  virtual TUnitAnswer Answer() const = 0;
  // Sends the check byte outside frames; true when the unit answered it.
  virtual bool CheckLink(int resync) = 0;
  // Sends `what` with one byte and tells whether its answer came twice (a
  // unit behind a relay answers for itself and through the relay).
  virtual bool AnsweredTwice(uint8_t what, uint8_t value) = 0;

  // ---- addresses and pages on the unit; kDone or kOperationFailed ----
  // Places the unit's address; retried by the link, kOperationFailed when
  // every try failed.
  virtual TFrameResult SetUnitAddress(uint32_t address, uint8_t flags) = 0;
  // Reads the page at `address` into the bootloader's buffer and `count` of
  // its bytes back as the answer.
  virtual TFrameResult ReadUnitPage(uint32_t address, int count) = 0;
  // Writes a page; `previousEnd` is the end of the page written before
  // (0xFFFFFFFF: none).
  virtual TFrameResult WriteUnitPage(uint32_t address, uint32_t previousEnd, const uint8_t* data, int n) = 0;
  // Writes bytes anywhere through the page buffer, keeping the page's other bytes.
  virtual TFrameResult WriteUnitBytes(uint32_t address, const uint8_t* data, int n) = 0;
  // Writes one byte of the processor's data space (its registers).
  virtual TByteResult StoreUnitByte(uint32_t address, uint8_t value) = 0;
  // Reads one byte of the processor's data space into `value`.
  virtual TByteResult LoadUnitByte(uint32_t address, uint8_t& value) = 0;
  // Hands the link what SET_ADR and the page writes need of this unit.
  virtual void SetFrameShape(const TFrameShape& shape) = 0;

  // ---- waits and the line ----
  // Sets how long a request waits for its answer from now on.
  virtual void SetReplyWait(int ms) = 0;
  // Waits `ms`, ending early when a stop was asked.
  virtual void Wait(int ms) const = 0;
  // Takes the line to the rate the unit can follow (the end of a head read).
  virtual void FollowRate(TUnitRate unit) = 0;
  // True when an exchange since the last call did not end cleanly (no
  // answer, a NACK, a garbled byte, an index out of turn): a page written
  // just before may not hold what its ACK said. Clears the mark.
  virtual bool TakeAnswerDoubt() = 0;
  // Sets why a step failed, for the job's end texts.
  virtual void SetTrace(const char* text) = 0;

  // ---- the same requests, spelled for their arguments ----
  TFrameResult Command(uint8_t what);
  TFrameResult CommandByte(uint8_t what, uint8_t value);
  // Low byte first, as the bootloader reads them.
  TFrameResult CommandWord(uint8_t what, uint32_t value);
  TFrameResult Command24(uint8_t what, uint32_t value);
  const uint8_t* Reply() const { return Answer().data; }
  int ReplyLength() const { return Answer().length; }
  // printf-style, cut to kTextSize - 1 characters as the trace itself is.
  void FormatTrace(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  TFrameResult SendArgument(uint8_t what, uint32_t value, int width);
};
