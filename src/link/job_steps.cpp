// The job engine's multi-step jobs after the head read: upload, download and
// the two EE transfers. Odd phases are working steps, even phases transitions.
// A step that fails with a communication failure (1) leaves its phase, so the
// next pass of the worker repeats it; it fails for good on its fourth such
// failure or on a failure that is not to be retried.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "image/whole_file.h"
#include "link/device_ops.h"
#include "link/job_texts.h"
#include "link/link_session.h"

namespace {

// Working-step results that end the step at once.
bool FailsAtOnce(TOpResult r) { return r == TOpResult::kFailed || r == TOpResult::kBlockFailed; }

}  // namespace

void CLinkSession::Transition() {
  retryCount = 0;
  resumeAddress = -1;
  SetPhaseProgress(0);
  SetPhase(Phase() + 1);
}

bool CLinkSession::AtPhase(int p) const {
  return PassStillOwnsJob() && Phase() == p;
}

// After a restart of the unit or with the port gone, a step has failed
// whatever its operation made of the exchanges it could not make.
bool CLinkSession::StepSucceeded(TOpResult r, const char* failMessage) {
  if (r == TOpResult::kDone && !EndsAtOnce()) {
    SetPhase(Phase() + 1);
    return true;
  }
  if (EndsAtOnce() || FailsAtOnce(r) || ++retryCount > kStepRetries)
    FailStep(TJobResult::kStepFailed, traceText, failMessage);
  else
    exchange_.CountRetry();
  return false;
}

void CLinkSession::SetWeights(std::initializer_list<int> weights, int counted) {
  exchange_.SetWeights(weights.begin(), static_cast<int>(weights.size()), counted);
}

void CLinkSession::RunJobSteps() {
  switch (JobCode()) {
    case JOB_SPEED:
      if (AtPhase(PHASE_AFTER_HEAD)) Transition();
      if (AtPhase(PHASE_PREPARE)) RunSpeedJob();
      return;
    case JOB_UPLOAD:
      RunUploadSteps();
      return;
    case JOB_DNLOAD:
      RunDownloadSteps();
      return;
    case JOB_EERD:
      RunEeReadSteps();
      return;
    case JOB_EEWR:
      RunEeWriteSteps();
      return;
    default:
      FinishJob(TJobResult::kStepFailed, "unknown job", "unknown job");
      return;
  }
}

// ---- upload ----

bool CLinkSession::LoadUploadImage() {
  SetOperationText(job_text::kLoadHex);
  image.extendedLimit = deviceOps_->ImageAddressLimit(*this);
  if (LoadFirmware(image, jobFirmware) != 0) {
    FinishJob(TJobResult::kHexNotLoaded, image.errorText, job_text::kHexLoadFailed);
    return false;
  }
  image.BuildPageMap(head.pageSize);
  const TUploadWeights w = deviceOps_->UploadWeights(*this);
  SetWeights({20, 10, 10, w.upload, w.verify, w.lock, 10}, 6);
  SetPhase(PHASE_AFTER_LOAD_HEX);
  return true;
}

void CLinkSession::RunUploadSteps() {
  CDeviceOperations& ops = *deviceOps_;
  if (AtPhase(PHASE_AFTER_HEAD)) Transition();
  if (AtPhase(PHASE_LOAD_HEX) && !LoadUploadImage()) return;
  if (AtPhase(PHASE_AFTER_LOAD_HEX)) Transition();
  if (AtPhase(PHASE_LOCK_BOOT_SIGN)) {
    SetOperationText(job_text::kLockBootSign);
    const TOpResult r = ops.LockBootSign(*this);
    verifyFailures = 0;
    if (!StepSucceeded(r, job_text::kBootLockFailed)) return;
  }
  if (AtPhase(PHASE_AFTER_LOCK_BOOT_SIGN)) Transition();
  if (AtPhase(PHASE_UPLOADING)) {
    SetOperationText(job_text::kUploading);
    const TOpResult r = ops.UploadPages(*this);
    if (StopRequested()) return;
    if (!StepSucceeded(r, job_text::kUploadFailed)) return;
    if (exchange_.SkipVerify()) SetPhase(PHASE_AFTER_VERIFYING);
  }
  if (AtPhase(PHASE_AFTER_UPLOADING)) Transition();
  if (AtPhase(PHASE_VERIFYING) && !RunVerifyStep()) return;
  if (AtPhase(PHASE_AFTER_VERIFYING)) Transition();
  if (AtPhase(PHASE_LOCK_PROCESSOR)) {
    SetOperationText(job_text::kLockProcessor);
    if (!ops.HasLockStep(*this)) {
      SetPhase(PHASE_AFTER_LOCK_PROCESSOR);
      return;
    }
    const TOpResult r = ops.LockProcessor(*this);
    if (!StepSucceeded(r, job_text::kLockFusesFailed)) return;
  }
  if (AtPhase(PHASE_AFTER_LOCK_PROCESSOR)) Transition();
  if (AtPhase(PHASE_FINISH_BOOT)) {
    SetOperationText(job_text::kFinishBoot);
    const TOpResult r = ops.FinishBoot(*this);
    if (StopRequested()) return;
    if (StepSucceeded(r, job_text::kFinishFailed))
      FinishJob(TJobResult::kDone, nullptr, nullptr);
  }
}

// Every unit is read back, whatever its command set: an ACK says that the
// unit took a frame whose checksum held, not that the frame was the one the
// host sent. A mismatch writes the firmware again from "Uploading firmware";
// the second one ends the job. The operator can skip the step (skip-verify).
bool CLinkSession::RunVerifyStep() {
  SetOperationText(job_text::kVerifying);
  const TOpResult r = deviceOps_->VerifyPages(*this);
  if (StopRequested()) return false;
  if (r == TOpResult::kMismatch) {
    if (++verifyFailures > 1)
      FinishJob(TJobResult::kStepFailed, "", job_text::kVerifyMismatch);
    SetPhase(PHASE_AFTER_LOCK_BOOT_SIGN);
    return false;
  }
  return StepSucceeded(r, job_text::kVerifyFailed);
}

// ---- download ----

void CLinkSession::RunDownloadSteps() {
  if (AtPhase(PHASE_AFTER_HEAD)) Transition();
  if (AtPhase(PHASE_PREPARE)) {
    SetWeights({20, 0, deviceOps_->DownloadWeight(*this), 10}, 4);
    SetPhase(PHASE_AFTER_PREPARE);
  }
  if (AtPhase(PHASE_AFTER_PREPARE)) Transition();
  if (AtPhase(PHASE_TRANSFER)) {
    SetOperationText(job_text::kDownloading);
    const TOpResult r = deviceOps_->DownloadPages(*this);
    if (StopRequested()) return;
    if (!StepSucceeded(r, job_text::kDownloadFailed)) return;
  }
  if (AtPhase(PHASE_AFTER_TRANSFER)) Transition();
  if (AtPhase(PHASE_STORE)) {
    SetOperationText(job_text::kStoreHex);
    deviceOps_->PrepareDownloadForStore(*this);
    if (image.StoreHex(jobFileName) != 0)
      FinishJob(TJobResult::kStepFailed, image.errorText, job_text::kStoreHexFailed);
    else
      FinishJob(TJobResult::kDone, nullptr, nullptr);
  }
}

// ---- EE transfers ----

void CLinkSession::FormatEeText(const char* verb) {
  char text[64];
  std::snprintf(text, sizeof text, "%s EE <0x%04x-0x%04x>", verb, rangeStart, rangeStart + rangeLength - 1);
  SetOperationText(text);
}

// Keeps an EE job inside eeBuffer and, once the unit's EEPROM is known, inside
// the EEPROM, whatever range was posted. An empty range or one that starts
// outside ends the job with a clear failure instead of moving nothing or
// moving bytes from outside the buffer.
bool CLinkSession::ClampEeRange() {
  const int eeSize = memoryTable.eeSize;
  char detail[kTextSize];
  if (rangeStart < 0 || rangeLength <= 0 || (eeSize > 0 && rangeStart >= eeSize)) {
    std::snprintf(detail, sizeof detail, "range 0x%04x, %i bytes", rangeStart, rangeLength);
    FinishJob(TJobResult::kStepFailed, detail, job_text::kEeRangeOutside);
    return false;
  }
  rangeLength = std::min(rangeLength, kEeBufferSize);
  if (eeSize > 0) rangeLength = std::min(rangeLength, eeSize - rangeStart);
  return true;
}

void CLinkSession::RunEeReadSteps() {
  if (AtPhase(PHASE_AFTER_HEAD)) Transition();
  if (AtPhase(PHASE_PREPARE)) {
    deviceOps_->EvaluateMemory(*this);
    if (!ClampEeRange()) return;
    SetWeights({20, 0, rangeLength, 10}, 4);
    SetPhase(PHASE_AFTER_PREPARE);
  }
  if (AtPhase(PHASE_AFTER_PREPARE)) Transition();
  if (AtPhase(PHASE_TRANSFER)) {
    FormatEeText("Downloading");
    const TOpResult r = deviceOps_->ReadEe(*this);
    if (StopRequested()) return;
    if (!StepSucceeded(r, job_text::kEeReadFailed)) return;
  }
  if (AtPhase(PHASE_AFTER_TRANSFER)) Transition();
  if (AtPhase(PHASE_STORE)) {
    SetOperationText(job_text::kStoreBin);
    StoreBinFile();
  }
}

void CLinkSession::StoreBinFile() {
  // Written whole or not at all: a failed store keeps the operator's previous
  // file of that name. The detail's second line says where and why.
  CWholeFile file;
  if (file.Open(jobFileName) != TWholeFileResult::kDone) {
    const std::string detail = "can't open file\n" + file.Reason();
    FinishJob(TJobResult::kStepFailed, detail.c_str(), job_text::kStoreBinFailed);
    return;
  }
  if (!file.Write(eeBuffer, static_cast<size_t>(rangeLength)) || file.Commit() != TWholeFileResult::kDone) {
    const std::string detail = "can't write file\n" + file.Reason();
    FinishJob(TJobResult::kStepFailed, detail.c_str(), job_text::kStoreBinFailed);
    return;
  }
  FinishJob(TJobResult::kDone, nullptr, nullptr);
}

namespace {

// A BIN file is read only when it is a regular file: a named pipe with no
// writer would hold the worker (and any stop) for ever, a device would never
// end.
std::FILE* OpenRegularFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) ::close(fd);
  return file;
}

}  // namespace

bool CLinkSession::LoadBinFile() {
  std::FILE* file = OpenRegularFile(jobFileName);
  if (!file) {
    FinishJob(TJobResult::kStepFailed, "can't open file", job_text::kLoadBinFailed);
    return false;
  }
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    FinishJob(TJobResult::kStepFailed, "can't read file", job_text::kLoadBinFailed);
    return false;
  }
  // The BIN length limit comes from the memory evaluation of this unit.
  deviceOps_->EvaluateMemory(*this);
  const long limit = std::min<long>(length, memoryTable.binLengthLimit);
  rangeLength = static_cast<int>(std::min<long>(rangeLength, limit));
  if (!ClampEeRange()) {
    std::fclose(file);
    return false;
  }
  const size_t n = static_cast<size_t>(rangeLength);
  const bool read = std::fread(eeBuffer, 1, n, file) == n;
  std::fclose(file);
  if (!read) {
    FinishJob(TJobResult::kStepFailed, "can't read file", job_text::kLoadBinFailed);
    return false;
  }
  return true;
}

void CLinkSession::RunEeWriteSteps() {
  if (AtPhase(PHASE_AFTER_HEAD)) Transition();
  if (AtPhase(PHASE_PREPARE)) {
    if (!LoadBinFile()) return;
    SetWeights({20, 20, rangeLength}, 3);
    SetPhase(PHASE_AFTER_PREPARE);
  }
  if (AtPhase(PHASE_AFTER_PREPARE)) Transition();
  if (AtPhase(PHASE_TRANSFER)) {
    FormatEeText("Uploading");
    const TOpResult r = deviceOps_->WriteEe(*this);
    if (StopRequested()) return;
    if (StepSucceeded(r, job_text::kEeWriteFailed))
      FinishJob(TJobResult::kDone, nullptr, nullptr);
  }
}
