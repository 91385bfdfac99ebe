#pragma once
// What the device layer may do with the unit on the other end of the line:
// send its requests, place addresses and move pages, wait, and work on the
// head, memory table, image and EE buffer of the job that runs. It is all the
// device layer sees of the channel, so that a device step cannot reach the
// port, the worker's hand-off or the front end's fields, and a test can hand
// a device step a link of its own.
//
// Every method runs on the worker thread, inside a job step.

#include <cstdint>
#include <optional>
#include <string>

#include "image/firmware_source.h"
#include "image/hex_file.h"
#include "core/device_head.h"
#include "link/frame_result.h"
#include "link/link_timing.h"
#include "link/memory_table.h"
#include "link/zek_protocol.h"

// The bytes a job works on: the EE transfers' range, and the address and
// length of a direct write.
struct TJobRange {
  int start = 0;
  int length = 0;
};

// Where a repeated page step goes on: the page that failed and the progress
// units done before it (address -1: from the first page).
struct TResumePoint {
  int64_t address = -1;
  int units = 0;
};

class CUnitLink {
 public:
  virtual ~CUnitLink() = default;

  // ---- requests to the bootloader; their answer is the reply ----
  // A request frame with `n` bytes of data.
  virtual TFrameResult SendData(uint8_t what, int n, const uint8_t* data) = 0;
  virtual TFrameResult Command(uint8_t what) = 0;
  virtual TFrameResult CommandByte(uint8_t what, uint8_t value) = 0;
  virtual TFrameResult CommandWord(uint8_t what, uint32_t value) = 0;
  virtual TFrameResult Command24(uint8_t what, uint32_t value) = 0;
  // The check byte outside frames; true when the unit answered it.
  virtual bool CheckLink(int resync) = 0;
  // The data of the last answer; valid until the next request.
  virtual const uint8_t* Reply() const = 0;
  virtual int ReplyLength() const = 0;

  // ---- addresses and pages on the unit; kDone or kOperationFailed ----
  virtual TFrameResult SetUnitAddress(uint32_t address, uint8_t flags) = 0;
  // The page at `address` into the bootloader's buffer, and `count` of its
  // bytes back as the reply.
  virtual TFrameResult ReadUnitPage(uint32_t address, int count) = 0;
  // `previousEnd`: the end of the page written before (0xFFFFFFFF: none).
  virtual TFrameResult WriteUnitPage(uint32_t address, uint32_t previousEnd, const uint8_t* data, int n) = 0;
  // Bytes anywhere, through the page buffer, keeping the page's other bytes.
  virtual TFrameResult WriteUnitBytes(uint32_t address, const uint8_t* data, int n) = 0;
  // One byte of the processor's data space (its registers).
  virtual TByteResult StoreUnitByte(uint32_t address, uint8_t value) = 0;
  virtual TByteResult LoadUnitByte(uint32_t address, uint8_t& value) = 0;

  // What SET_ADR and the page writes need of the unit from now on.
  virtual void SetFrameShape(const TFrameShape& shape) = 0;

  // ---- waits ----
  // How long a request waits for its answer; the link's own wait is
  // LinkTiming().readWaitMs.
  virtual void SetReplyWait(int ms) = 0;
  virtual const TLinkTiming& LinkTiming() const = 0;
  // Waits that end early when a stop was asked.
  virtual void Wait(int ms) const = 0;
  virtual void WaitBeforeRetry() const = 0;
  // The end of a head read: the line goes to the rate the unit can follow.
  virtual void FollowRate(TUnitRate unit) = 0;

  // ---- the unit of this job ----
  virtual TDeviceHead& Head() = 0;
  virtual const TDeviceHead& Head() const = 0;
  virtual TMemoryTable& MemoryTable() = 0;
  virtual const TMemoryTable& MemoryTable() const = 0;
  // The memory image the upload writes from and the download reads into.
  virtual THexFile& Image() = 0;
  virtual const THexFile& Image() const = 0;
  // kEeBufferSize bytes: what the EE transfers read and write.
  virtual uint8_t* EeBuffer() = 0;
  virtual bool Connected() const = 0;
  // While on, the frame layer counts whether an answer came twice (a unit
  // behind a relay answers for itself and through the relay).
  virtual void SetTunnelProbe(bool on) = 0;
  virtual bool TunnelProbeAnsweredTwice() const = 0;

  // ---- why a step failed, for the job's end texts ----
  virtual void SetTrace(const char* text) = 0;
  virtual const char* Trace() const = 0;
  // printf-style, cut to kTextSize - 1 characters as the trace itself is.
  void FormatTrace(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // ---- the job's arguments ----
  virtual TJobRange JobRange() const = 0;
  // An EE transfer shortened to what the unit and the buffer hold.
  virtual void CutJobLength(int length) = 0;
  virtual const TFirmwareSource& JobFirmware() const = 0;
  // The upload's version text (none: the file's own).
  virtual const std::optional<std::string>& JobText() const = 0;
  // The bytes of a direct write (JobRange().length of them).
  virtual const uint8_t* DirectWriteBytes() const = 0;
  // The operator's note the upload's Finish BOOT writes (128 bytes), as it
  // stands now.
  virtual void CopyNoteToWrite(uint8_t note[128]) const = 0;

  // ---- checks of what crossed the line ----
  // True unless the operator chose to skip them: an upload reads back every
  // page it wrote, a download reads every page twice.
  virtual bool ChecksTransfers() const = 0;
  // True when an exchange since the last call did not end cleanly (no
  // answer, a NACK, a garbled byte, an index out of turn): a page written
  // just before may not hold what its ACK said. Clears the mark.
  virtual bool TakeAnswerDoubt() = 0;

  // ---- progress, repeats and stop ----
  // Progress of the running step, in the units of its weight.
  virtual void SetStepProgress(int units) = 0;
  // How often the running step was repeated so far (0: its first try).
  virtual int StepRetries() const = 0;
  virtual TResumePoint ResumePoint() const = 0;
  virtual void SetResumePoint(TResumePoint point) = 0;
  // The operator broke the job off: page loops end at once.
  virtual bool StopAsked() const = 0;
};
