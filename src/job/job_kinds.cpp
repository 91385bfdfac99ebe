// The jobs after the head read: upload, download and the two EE transfers.
// Odd phases are working steps, even phases transitions; the working steps
// that are one device operation each are rows of job_steps.h.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "image/whole_file.h"
#include "job/job_runner.h"
#include "link/job_texts.h"

// ---- upload ----

bool CJobRunner::LoadUploadImage() {
  session_->SetOperationText(job_text::kLoadHex);
  THexFile& image = job_->Image();
  image.extendedLimit = ops_->ImageAddressLimit(*job_);
  if (LoadFirmware(image, job_->JobFirmware()) != 0) {
    session_->FinishJob(TJobResult::kHexNotLoaded, image.errorText, job_text::kHexLoadFailed);
    return false;
  }
  image.BuildPageMap(job_->Head().pageSize);
  // The head read, the file, the boot sign, the pages, their read-back, the
  // lock and the finish; the finish lies outside the job's total.
  const TUploadWeights w = ops_->UploadWeights(*job_);
  SetWeights({20, 10, 10, w.upload, w.verify, w.lock, 10}, 6);
  session_->SetPhase(PHASE_AFTER_LOAD_HEX);
  return true;
}

void CJobRunner::RunUploadSteps() {
  if (AtPhase(PHASE_AFTER_HEAD)) Transition();
  if (AtPhase(PHASE_LOAD_HEX) && !LoadUploadImage()) return;
  if (AtPhase(PHASE_AFTER_LOAD_HEX)) Transition();
  if (AtPhase(PHASE_LOCK_BOOT_SIGN)) {
    verifyFailures_ = 0;
    if (!RunStep(job_step::kLockBootSign)) return;
  }
  if (AtPhase(PHASE_AFTER_LOCK_BOOT_SIGN)) Transition();
  if (AtPhase(PHASE_UPLOADING)) {
    if (!RunStep(job_step::kUpload)) return;
    if (session_->Exchange().SkipVerify()) session_->SetPhase(PHASE_AFTER_VERIFYING);
  }
  if (AtPhase(PHASE_AFTER_UPLOADING)) Transition();
  if (AtPhase(PHASE_VERIFYING) && !RunVerifyStep()) return;
  if (AtPhase(PHASE_AFTER_VERIFYING)) Transition();
  if (AtPhase(PHASE_LOCK_PROCESSOR)) {
    if (!ops_->HasLockStep(*job_)) {
      session_->SetOperationText(job_text::kLockProcessor);
      session_->SetPhase(PHASE_AFTER_LOCK_PROCESSOR);
      return;
    }
    if (!RunStep(job_step::kLockProcessor)) return;
  }
  if (AtPhase(PHASE_AFTER_LOCK_PROCESSOR)) Transition();
  if (AtPhase(PHASE_FINISH_BOOT) && RunStep(job_step::kFinishBoot))
    session_->FinishJob(TJobResult::kDone, nullptr, nullptr);
}

// Every unit is read back, whatever its command set: an ACK says that the
// unit took a frame whose checksum held, not that the frame was the one the
// host sent. A mismatch writes the firmware again from "Uploading firmware";
// the second one ends the job. The operator can skip the step (skip-verify).
bool CJobRunner::RunVerifyStep() {
  session_->SetOperationText(job_text::kVerifying);
  const TOpResult r = ops_->VerifyPages(*job_);
  if (session_->StopRequested()) return false;
  if (r == TOpResult::kMismatch) {
    if (++verifyFailures_ > 1) session_->FinishJob(TJobResult::kStepFailed, "", job_text::kVerifyMismatch);
    session_->SetPhase(PHASE_AFTER_LOCK_BOOT_SIGN);
    return false;
  }
  return StepSucceeded(r, job_text::kVerifyFailed);
}

// ---- download ----

void CJobRunner::RunDownloadSteps() {
  if (AtPhase(PHASE_AFTER_HEAD)) Transition();
  if (AtPhase(PHASE_PREPARE)) {
    SetWeights({20, 0, ops_->DownloadWeight(*job_), 10}, 4);  // head, prepare, pages, Store HEX
    session_->SetPhase(PHASE_AFTER_PREPARE);
  }
  if (AtPhase(PHASE_AFTER_PREPARE)) Transition();
  if (AtPhase(PHASE_TRANSFER) && !RunStep(job_step::kDownload)) return;
  if (AtPhase(PHASE_AFTER_TRANSFER)) Transition();
  if (AtPhase(PHASE_STORE)) {
    session_->SetOperationText(job_text::kStoreHex);
    ops_->PrepareDownloadForStore(*job_);
    THexFile& image = job_->Image();
    if (image.StoreHex(job_->JobFileName()) != 0)
      session_->FinishJob(TJobResult::kStepFailed, image.errorText, job_text::kStoreHexFailed);
    else
      session_->FinishJob(TJobResult::kDone, nullptr, nullptr);
  }
}

// ---- EE transfers ----

void CJobRunner::FormatEeText(const char* verb) {
  char text[64];
  const TJobRange range = job_->JobRange();
  std::snprintf(text, sizeof text, "%s EE <0x%04x-0x%04x>", verb, range.start, range.start + range.length - 1);
  session_->SetOperationText(text);
}

// Keeps an EE job inside eeBuffer and, once the unit's EEPROM is known, inside
// the EEPROM, whatever range was posted. An empty range or one that starts
// outside ends the job with a clear failure instead of moving nothing or
// moving bytes from outside the buffer.
bool CJobRunner::ClampEeRange() {
  const int eeSize = job_->MemoryTable().eeSize;
  const TJobRange range = job_->JobRange();
  char detail[kTextSize];
  if (range.start < 0 || range.length <= 0 || (eeSize > 0 && range.start >= eeSize)) {
    std::snprintf(detail, sizeof detail, "range 0x%04x, %i bytes", range.start, range.length);
    session_->FinishJob(TJobResult::kStepFailed, detail, job_text::kEeRangeOutside);
    return false;
  }
  int length = std::min(range.length, kEeBufferSize);
  if (eeSize > 0) length = std::min(length, eeSize - range.start);
  job_->CutJobLength(length);
  return true;
}

void CJobRunner::RunEeReadSteps() {
  if (AtPhase(PHASE_AFTER_HEAD)) Transition();
  if (AtPhase(PHASE_PREPARE)) {
    ops_->EvaluateMemory(*job_);
    if (!ClampEeRange()) return;
    SetWeights({20, 0, job_->JobRange().length, 10}, 4);  // head, prepare, bytes, Store BIN
    session_->SetPhase(PHASE_AFTER_PREPARE);
  }
  if (AtPhase(PHASE_AFTER_PREPARE)) Transition();
  if (AtPhase(PHASE_TRANSFER)) {
    FormatEeText("Downloading");
    if (!RunStep(job_step::kEeRead)) return;
  }
  if (AtPhase(PHASE_AFTER_TRANSFER)) Transition();
  if (AtPhase(PHASE_STORE)) {
    session_->SetOperationText(job_text::kStoreBin);
    StoreBinFile();
  }
}

void CJobRunner::StoreBinFile() {
  // Written whole or not at all: a failed store keeps the operator's previous
  // file of that name. The detail's second line says where and why.
  CWholeFile file;
  if (file.Open(job_->JobFileName()) != TWholeFileResult::kDone) {
    const std::string detail = "can't open file\n" + file.Reason();
    session_->FinishJob(TJobResult::kStepFailed, detail.c_str(), job_text::kStoreBinFailed);
    return;
  }
  const size_t length = static_cast<size_t>(job_->JobRange().length);
  if (!file.Write(job_->EeBuffer(), length) || file.Commit() != TWholeFileResult::kDone) {
    const std::string detail = "can't write file\n" + file.Reason();
    session_->FinishJob(TJobResult::kStepFailed, detail.c_str(), job_text::kStoreBinFailed);
    return;
  }
  session_->FinishJob(TJobResult::kDone, nullptr, nullptr);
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

bool CJobRunner::LoadBinFile() {
  std::FILE* file = OpenRegularFile(job_->JobFileName());
  if (!file) {
    session_->FinishJob(TJobResult::kStepFailed, "can't open file", job_text::kLoadBinFailed);
    return false;
  }
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    session_->FinishJob(TJobResult::kStepFailed, "can't read file", job_text::kLoadBinFailed);
    return false;
  }
  // The BIN length limit comes from the memory evaluation of this unit.
  ops_->EvaluateMemory(*job_);
  const long limit = std::min<long>(length, job_->MemoryTable().binLengthLimit);
  job_->CutJobLength(static_cast<int>(std::min<long>(job_->JobRange().length, limit)));
  if (!ClampEeRange()) {
    std::fclose(file);
    return false;
  }
  const size_t n = static_cast<size_t>(job_->JobRange().length);
  const bool read = std::fread(job_->EeBuffer(), 1, n, file) == n;
  std::fclose(file);
  if (!read) {
    session_->FinishJob(TJobResult::kStepFailed, "can't read file", job_text::kLoadBinFailed);
    return false;
  }
  return true;
}

void CJobRunner::RunEeWriteSteps() {
  if (AtPhase(PHASE_AFTER_HEAD)) Transition();
  if (AtPhase(PHASE_PREPARE)) {
    if (!LoadBinFile()) return;
    SetWeights({20, 20, job_->JobRange().length}, 3);  // head, the BIN file read, bytes
    session_->SetPhase(PHASE_AFTER_PREPARE);
  }
  if (AtPhase(PHASE_AFTER_PREPARE)) Transition();
  if (AtPhase(PHASE_TRANSFER)) {
    FormatEeText("Uploading");
    if (RunStep(job_step::kEeWrite)) session_->FinishJob(TJobResult::kDone, nullptr, nullptr);
  }
}
