// The channel's lifecycle on the window thread: construction, starting and
// stopping the worker, the job handshake of the request API, and progress.

#include "link/zek_chan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "link/sleep_ms.h"

namespace {

constexpr int kCloseAnswerWaitMs = 200;

void SetText(char* text, size_t size, const char* value) { std::snprintf(text, size, "%s", value ? value : ""); }

}  // namespace

CZEKchan::CZEKchan() : CZEKchan(nullptr) {}

CZEKchan::CZEKchan(std::unique_ptr<CDeviceOperations> operations) {
  SetDeviceOperations(std::move(operations));
  memoryTable.eeAccess = 0;
  ResetLinkState();
}

CZEKchan::~CZEKchan() {
  // The worker uses this object; it must have ended before the memory goes.
  // Its reads are bounded, so repeating the stop always comes to an end.
  while (StopThread() != 0) {
  }
}

int CZEKchan::SetDeviceOperations(std::unique_ptr<CDeviceOperations> operations) {
  if (Started()) return 2;
  deviceOps_ = operations ? std::move(operations) : std::make_unique<CDeviceOperations>();
  return 0;
}

int CZEKchan::SetTiming(const TLinkTiming& timing) {
  if (Started()) return 2;
  timing_ = timing;
  return 0;
}

int CZEKchan::SetPauseFunction(std::function<void(int ms)> pause) {
  if (Started()) return 2;
  pause_ = std::move(pause);
  return 0;
}

void CZEKchan::Pause(int ms) const {
  // A stop must not wait for the retry pauses of the step that runs.
  if (stopRequest.load(std::memory_order_relaxed)) return;
  SleepFor(ms);
}

void CZEKchan::SleepFor(int ms) const {
  if (pause_)
    pause_(ms);
  else
    SleepMs(ms);
}

int CZEKchan::StartThread() { return StartThread(nullptr); }

int CZEKchan::StartThread(std::unique_ptr<CSerialPort> port) {
  if (const int r = PrepareStart(std::move(port)); r != 0) return r;
  try {
    threadHandle = std::thread(&CZEKchan::WorkerEntry, this);
  } catch (const std::system_error&) {
    return 16;
  }
  return 0;
}

int CZEKchan::StartOnCallingThread() {
  if (const int r = PrepareStart(nullptr); r != 0) return r;
  onCallingThread_ = true;
  return 0;
}

int CZEKchan::PrepareStart(std::unique_ptr<CSerialPort> port) {
  if (!port && !portHandle) return 1;
  if (Started()) return 2;
  if (port) {
    portHandle = std::move(port);
    portWait_ = -1;
    readTimeout = -1;
    lineBaud_.store(portHandle->Baud(), std::memory_order_relaxed);
  }
  portLost_.store(0);
  restartSeen_ = false;
  rateLost_ = false;
  refusedBaud_ = 0;
  takenBaud_ = 0;
  {
    std::lock_guard<std::mutex> lock(shownMutex_);
    rateNote_.clear();
  }

  savedSettings = portHandle->SaveSettings();
  SetReadTimeout(timing_.pollWaitMs);
  ResetLinkState();

  jobPending.store(0);
  jobResult.store(TJobResult::kBrokenOff);
  jobCode.store(0);
  jobFileName.clear();
  jobFirmware = {};
  jobText.reset();
  stopRequest.store(0);
  head.tunnel = 0;
  workerEnded_ = false;
  lastLoggedJob_ = 0;
  return 0;
}

int CZEKchan::StopThread() {
  if (!Started()) return 0;
  {
    std::lock_guard<std::mutex> lock(resultMutex_);
    resultDetail[0] = 0;
    resultMessage[0] = 0;
    if (jobPending.load(std::memory_order_acquire)) {
      jobResult.store(TJobResult::kBrokenOff);
      SetText(resultDetail, sizeof resultDetail, "Running process broken");
      jobPending.store(0, std::memory_order_release);
    }
  }
  stopRequest.store(1, std::memory_order_release);
  if (WorkerRunning()) {
    std::unique_lock<std::mutex> lock(endMutex_);
    if (!endSignal_.wait_for(lock, std::chrono::milliseconds(timing_.stopLimitMs), [this] { return workerEnded_; })) {
      std::lock_guard<std::mutex> textLock(resultMutex_);
      SetText(resultMessage, sizeof resultMessage, "Deathlock - com thread closing failed");
      return 1;
    }
    lock.unlock();
    threadHandle.join();
  }
  onCallingThread_ = false;

  // Leave the unit's bootloader reset (and the tunnel closed first). A port
  // that is gone has no unit behind it. The worker has ended, so these
  // exchanges read their answers again, but not for long: the answers are
  // not examined, and a unit that has gone silent must not hold up the
  // window or the end of a script.
  restartSeen_ = false;
  stopRequest.store(0, std::memory_order_release);
  SetReadTimeout(std::min(timing_.readWaitMs, kCloseAnswerWaitMs));
  if (!PortLost()) {
    if (head.tunnel) {
      SendCmd(RESET);
      SendCmdByte(SND_SPEC, SPEC_TUNNEL_END);
      SendCmdByte(SND_SPEC, SPEC_TUNNEL_CLOSE);
    }
    SendCmd(RESET);
  }

  expectedIndex = 0;
  unsureExchanges = 0;
  if (!PortLost()) SleepFor(timing_.closeSettleMs);
  if (portHandle) {
    portHandle->RestoreSettings(savedSettings);
    lineBaud_.store(portHandle->Baud(), std::memory_order_relaxed);
  }
  rateLost_ = false;
  // The port's timeouts are the restored ones now, not the cached wait.
  readTimeout = -1;
  portWait_ = -1;

  connected.store(0);
  connectedHow.store(CONNECTED_NOT);
  jobPending.store(0);
  jobResult.store(TJobResult::kBrokenOff);
  jobCode.store(0);
  jobFileName.clear();
  jobFirmware = {};
  jobText.reset();
  return 0;
}

void CZEKchan::FinishJob(TJobResult result, const char* detail, const char* message) {
  PublishHead();
  std::lock_guard<std::mutex> lock(resultMutex_);
  if (!jobPending.load(std::memory_order_acquire) || !PassStillOwnsJob()) return;
  // The one-pass jobs (LD, ST, the direct write) have no texts of their own.
  if (result != TJobResult::kDone && restartSeen_ && !message) {
    const TRestartTexts restart = RestartTexts();
    detail = restart.detail;
    message = restart.message;
  }
  jobResult.store(result);
  if (detail) SetText(resultDetail, sizeof resultDetail, detail);
  if (message) SetText(resultMessage, sizeof resultMessage, message);
  jobPending.store(0, std::memory_order_release);
}

// The link check failed while a job waited or ran: the job has its own texts,
// never those of the job before.
void CZEKchan::BreakJob() {
  FinishJob(TJobResult::kBrokenOff, "Running process broken", "Connection lost - the unit stopped answering...");
}

// ---- what the front end sees ----

void CZEKchan::PublishHead() {
  std::lock_guard<std::mutex> lock(shownMutex_);
  shownHead_ = head;
  shownMemory_ = memoryTable;
}

void CZEKchan::ShowHeadReadRunning() {
  std::lock_guard<std::mutex> lock(shownMutex_);
  shownHead_.tableState = TABLE_NOT_READ;
  shownHead_.firmwareState = -1;
  shownHead_.commandSetLevel = -1;
}

TDeviceHead CZEKchan::HeadSnapshot() const {
  std::lock_guard<std::mutex> lock(shownMutex_);
  return shownHead_;
}

TMemoryTable CZEKchan::MemoryTableSnapshot() const {
  std::lock_guard<std::mutex> lock(shownMutex_);
  return shownMemory_;
}

int CZEKchan::TableState() const {
  std::lock_guard<std::mutex> lock(shownMutex_);
  return shownHead_.tableState;
}

void CZEKchan::ForgetHead() {
  std::lock_guard<std::mutex> lock(shownMutex_);
  shownHead_.tableState = TABLE_NOT_READ;
  // A running worker owns the head; its next head read or link drop renews it.
  if (!WorkerRunning()) head.tableState = TABLE_NOT_READ;
}

void CZEKchan::SetNoteToWrite(const uint8_t note[128]) {
  std::lock_guard<std::mutex> lock(shownMutex_);
  std::memcpy(noteToWrite_, note, sizeof noteToWrite_);
}

void CZEKchan::NoteToWrite(uint8_t note[128]) const {
  std::lock_guard<std::mutex> lock(shownMutex_);
  std::memcpy(note, noteToWrite_, sizeof noteToWrite_);
}

std::string CZEKchan::OperationText() const {
  std::lock_guard<std::mutex> lock(shownMutex_);
  return operationText_;
}

void CZEKchan::SetOperationText(const char* text) {
  std::lock_guard<std::mutex> lock(shownMutex_);
  SetText(operationText_, sizeof operationText_, text);
}

// ---- request API ----

TPostResult CZEKchan::PostPrepare() {
  if (!Started()) return TPostResult::kNoWorker;
  if (jobPending.load(std::memory_order_acquire)) return TPostResult::kBusy;
  return TPostResult::kDone;
}

void CZEKchan::PostCommit(int code) {
  {
    // A new job starts without the texts of the one before.
    std::lock_guard<std::mutex> lock(resultMutex_);
    resultDetail[0] = 0;
    resultMessage[0] = 0;
  }
  jobSerial_.fetch_add(1, std::memory_order_acq_rel);
  jobCode.store(code, std::memory_order_relaxed);
  totalWeight.store(-1, std::memory_order_relaxed);
  phase.store(PHASE_START, std::memory_order_relaxed);
  stepCount.store(0, std::memory_order_relaxed);
  jobPending.store(1, std::memory_order_release);
}

TPostResult CZEKchan::PostWait() {
  for (;;) {
    if (!jobPending.load(std::memory_order_acquire)) break;
    if (!connected.load()) return TPostResult::kLinkDropped;
    if (onCallingThread_) {
      WorkerPass();
      continue;
    }
    // The front end waits for the worker in real time, whatever clock the
    // worker's own pauses run on.
    SleepMs(timing_.postLookMs);
  }
  return jobResult.load() != TJobResult::kDone ? TPostResult::kJobFailed : TPostResult::kDone;
}

TPostResult CZEKchan::PostReadHead() {
  if (const TPostResult r = PostPrepare(); r != TPostResult::kDone) return r;
  PostCommit(JOB_RDHEAD);
  return TPostResult::kDone;
}

TPostResult CZEKchan::PostUpload(const TFirmwareSource& firmware, const char* text) {
  if (const TPostResult r = PostPrepare(); r != TPostResult::kDone) return r;
  jobFirmware = firmware;
  if (text)
    jobText = std::string(text);
  else
    jobText.reset();
  PostCommit(JOB_UPLOAD);
  return TPostResult::kDone;
}

TPostResult CZEKchan::PostDownload(const std::filesystem::path& fileName) {
  if (const TPostResult r = PostPrepare(); r != TPostResult::kDone) return r;
  jobFileName = fileName;
  PostCommit(JOB_DNLOAD);
  return TPostResult::kDone;
}

TPostResult CZEKchan::PostLoad(int address, int& value) {
  if (const TPostResult r = PostPrepare(); r != TPostResult::kDone) return r;
  jobAddress = address;
  PostCommit(JOB_LD);
  const TPostResult r = PostWait();
  if (r == TPostResult::kDone) value = jobValue & 0xFF;
  return r;
}

TPostResult CZEKchan::PostStore(int address, int value) {
  if (const TPostResult r = PostPrepare(); r != TPostResult::kDone) return r;
  jobAddress = address;
  jobValue = value & 0xFF;
  PostCommit(JOB_ST);
  return PostWait();
}

TPostResult CZEKchan::PostSpeed(int code) {
  if (const TPostResult r = PostPrepare(); r != TPostResult::kDone) return r;
  jobValue = code;
  PostCommit(JOB_SPEED);
  return PostWait();
}

TPostResult CZEKchan::PostEERead(int from, int length, const std::filesystem::path& fileName) {
  if (const TPostResult r = PostPrepare(); r != TPostResult::kDone) return r;
  rangeStart = from;
  rangeLength = length;
  jobFileName = fileName;
  PostCommit(JOB_EERD);
  return TPostResult::kDone;
}

TPostResult CZEKchan::PostEEWrite(int from, int length, const std::filesystem::path& fileName) {
  if (const TPostResult r = PostPrepare(); r != TPostResult::kDone) return r;
  rangeStart = from;
  rangeLength = length;
  jobFileName = fileName;
  PostCommit(JOB_EEWR);
  return TPostResult::kDone;
}

TPostResult CZEKchan::PostDirectWrite(int address, const uint8_t* data, int length) {
  if (const TPostResult r = PostPrepare(); r != TPostResult::kDone) return r;
  rangeStart = address;
  rangeLength = length & 0xFF;
  // The job may outlive this call (a dropped link returns 4 and leaves it
  // posted), so it writes from the channel's own copy of the caller's bytes.
  if (data && rangeLength) std::memcpy(directData, data, static_cast<size_t>(rangeLength));
  jobData = directData;
  PostCommit(JOB_WRDIRECT);
  return PostWait();
}

TPostResult CZEKchan::PostTest(int argument, TJobResult& result) {
  if (const TPostResult r = PostPrepare(); r != TPostResult::kDone) return r;
  jobValue = argument;
  PostCommit(JOB_TEST);
  if (PostWait() == TPostResult::kLinkDropped) return TPostResult::kLinkDropped;
  result = jobResult.load();
  return TPostResult::kDone;
}

int CZEKchan::GetProgress(int& total, int& step) {
  total = 0;
  step = 0;
  if (!jobPending.load(std::memory_order_acquire)) return 1;
  if (!connected.load()) return 2;
  const int weight = totalWeight.load(std::memory_order_relaxed);
  if (weight == -1 || stepCount.load(std::memory_order_relaxed) == 0) return 0;
  const int k = phase.load(std::memory_order_relaxed) / 2;
  if (k < 0 || k >= kStepSlots) return 0;
  const long long done = phaseProgress.load(std::memory_order_relaxed);
  const long long before = k > 0 ? stepEnd[k - 1].load(std::memory_order_relaxed) : 0;
  if (weight > 0) total = static_cast<int>((before + done) * 1000 / weight);
  const int stepW = stepWeight[k].load(std::memory_order_relaxed);
  if (stepW != 0) step = static_cast<int>(done * 1000 / stepW);
  return 0;
}
