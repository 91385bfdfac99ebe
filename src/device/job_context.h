#pragma once
// What one job works on, beside the link it reaches the unit through: the
// unit's head and memory table, the image an upload writes from and a
// download reads into, the EE buffer, the job's arguments, and its progress,
// repeats and stop. The job runner (src/job) owns it and hands it to every
// device step; the link (unit_link.h) only carries the requests.
//
// Every method runs on the worker thread, inside a job step.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/device_head.h"
#include "image/firmware_source.h"
#include "image/hex_file.h"
#include "link/job_exchange.h"
#include "link/link_timing.h"
#include "link/memory_table.h"
#include "link/unit_link.h"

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

class CJobContext {
 public:
  // `link` and `exchange` outlive the context; `timing` is the link's.
  CJobContext(CUnitLink& link, CJobExchange& exchange, const TLinkTiming& timing);
  CJobContext(const CJobContext&) = delete;
  CJobContext& operator=(const CJobContext&) = delete;

  // The unit's requests, pages and waits.
  CUnitLink& Link() { return link_; }
  const TLinkTiming& LinkTiming() const { return timing_; }
  // The pause between two attempts of an operation; ends early on a stop.
  void WaitBeforeRetry() const { link_.Wait(timing_.retryPauseMs); }

  // ---- the unit of this job ----
  TDeviceHead& Head() { return head_; }
  const TDeviceHead& Head() const { return head_; }
  TMemoryTable& MemoryTable() { return memoryTable_; }
  const TMemoryTable& MemoryTable() const { return memoryTable_; }
  // The memory image the upload writes from and the download reads into.
  THexFile& Image() { return image_; }
  const THexFile& Image() const { return image_; }
  // kEeBufferSize bytes: what the EE transfers read and write.
  uint8_t* EeBuffer() { return eeBuffer_; }
  bool Connected() const { return exchange_.Connected(); }

  // ---- the job's arguments ----
  // Takes a copy of what was posted for a new job.
  void TakeArguments(TJobRequest request);
  // Forgets the file and firmware of the job before (the link was wound down).
  void ForgetFiles();
  TJobRange JobRange() const { return {request_.rangeStart, request_.rangeLength}; }
  // An EE transfer shortened to what the unit and the buffer hold.
  void CutJobLength(int length) { request_.rangeLength = length; }
  const TFirmwareSource& JobFirmware() const { return request_.firmware; }
  const std::filesystem::path& JobFileName() const { return request_.fileName; }
  // The upload's version text (none: the file's own).
  const std::optional<std::string>& JobText() const { return request_.text; }
  // The unit the checks before an upload were made for (none: any unit).
  const std::optional<TCheckedUnit>& CheckedUnit() const { return request_.checkedUnit; }
  // The bytes of a direct write (JobRange().length of them).
  const uint8_t* DirectWriteBytes() const { return request_.data; }
  // The operator's note the upload's Finish BOOT writes (128 bytes), as it
  // stands now.
  void CopyNoteToWrite(uint8_t note[128]) const { exchange_.NoteToWrite(note); }

  // ---- checks of what crossed the line ----
  // True unless the operator chose to skip them: an upload reads back every
  // page it wrote, a download reads every page twice.
  bool ChecksTransfers() const { return !exchange_.SkipVerify(); }

  // ---- progress, repeats and stop ----
  // Progress of the running step, in the units of its weight.
  void SetStepProgress(int units) { exchange_.SetPhaseProgress(units); }
  // How often the running step was repeated so far (0: its first try).
  int StepRetries() const { return retries_; }
  // Counts one more repeat of the running step; the number so far.
  int CountRetry() { return ++retries_; }
  TResumePoint ResumePoint() const { return resume_; }
  void SetResumePoint(TResumePoint point) { resume_ = point; }
  // A new step begins: no repeats, and its pages from the first.
  void StartStep();
  // The operator broke the job off: page loops end at once.
  bool StopAsked() const { return exchange_.StopRequested(); }

 private:
  CUnitLink& link_;
  CJobExchange& exchange_;
  const TLinkTiming& timing_;
  TDeviceHead head_;
  TMemoryTable memoryTable_;
  THexFile image_;
  uint8_t eeBuffer_[kEeBufferSize] = {};
  TJobRequest request_;
  int retries_ = 0;
  TResumePoint resume_;
};
