#pragma once
// What one exchange with the bootloader came to. The numbers are part of what
// the operator and the communication log see (job results, "{TryCon pardon
// E=..}"), so they stay fixed; ResultNumber gives the number where it is
// printed or handed on.

// SendFrame, ReceiveAck, ReceiveFrame, CheckAck, the SendCmd* wrappers, and
// the address and page operations built on them.
enum class TFrameResult : int {
  kDone = 0,
  kNoAnswer = 1,         // no ACK/NACK byte, or no WHAT byte of a reply frame
  kRefused = 2,          // NACK with the expected index, wrong parity bits, or no INDEX byte
  kLengthMissing = 3,    // no DLEN byte
  kDataMissing = 4,      // a data byte of the reply did not come
  kCrcLowMissing = 5,
  kCrcHighMissing = 6,
  kCrcMismatch = 16,
  kReplyIndexError = 17,  // a reply frame with an index other than the expected one
  kAckIndexError = 18,    // an ACK with an unexpected index: the unit may have acted twice
  kNackIndexError = 19,   // a NACK whose index differs from the one expected
  // The unit started afresh during the job (its announce, or an index only a
  // freshly started bootloader gives, confirmed by the check byte): nothing
  // more is sent to it until the job has ended.
  kUnitRestarted = 32,
  // An ACK/NACK byte came where a reply frame was expected; the ACK check's
  // own result is added (kAckInsteadOfFrame alone: a valid ACK).
  kAckInsteadOfFrame = 256,
  // SetAddress, ReadPage, WritePage and WriteAt report every failure, after
  // their attempts, as this one code.
  kOperationFailed = 1,
};

// StoreByte and LoadByte.
enum class TByteResult : int {
  kDone = 0,
  kAddressNotSet = 3,
  kCommandFailed = 4,  // ST or LD itself failed
};

constexpr int ResultNumber(TFrameResult r) { return static_cast<int>(r); }
constexpr int ResultNumber(TByteResult r) { return static_cast<int>(r); }

// ReceiveFrame's result when an ACK/NACK byte came instead of the frame.
constexpr TFrameResult AckInsteadOfFrame(TFrameResult ackCheck) {
  return static_cast<TFrameResult>(ResultNumber(TFrameResult::kAckInsteadOfFrame) + ResultNumber(ackCheck));
}
