// The channel's handle on the front end's thread: construction, starting and
// stopping the worker, and the posts of the request API.

#include "link/zek_chan.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include "link/job_texts.h"
#include "link/line_rate.h"
#include "link/link_session.h"

namespace {

// A wait for the worker is woken by what it waits for; the bound only ends
// a wait that nothing would wake, to look again.
constexpr std::chrono::milliseconds kWaitBound{100};

// Builds the request shared by the EE read and EE write posts. Only the code, range and file name
// are set.
TJobRequest EeTransfer(int code, int from, int length, const std::filesystem::path& fileName) {
  TJobRequest request;
  request.code = code;
  request.rangeStart = from;
  request.rangeLength = length;
  request.fileName = fileName;
  return request;
}

}  // namespace

CZEKchan::CZEKchan() : CZEKchan(nullptr) {}

// The session keeps a reference to exchange_. The member order in the header makes the session go
// before the exchange.
CZEKchan::CZEKchan(std::unique_ptr<IJobHook> jobs)
    : session_(std::make_unique<CLinkSession>(exchange_, std::move(jobs))) {
  // Hands the channel's default timing to the session, so that Timing() and the session agree
  // before any SetTiming call.
  session_->SetTiming(timing_);
}

CZEKchan::~CZEKchan() {
  // The worker uses the session; it must have ended before the memory goes.
  // Its reads are bounded, so repeating the stop always comes to an end.
  while (StopThread() != 0) {
  }
}

int CZEKchan::OpenPort(int n, int baud) {
  // While started, the session belongs to the worker, so the call returns 2 and leaves the session
  // alone.
  if (Started()) return 2;
  return session_->OpenPort(n, baud);
}

int CZEKchan::OpenPortPath(const char* path, int baud) {
  if (Started()) return 2;
  return session_->OpenPortPath(path, baud);
}

int CZEKchan::SetPortOpener(std::shared_ptr<CPortOpener> opener) {
  if (Started()) return 2;
  session_->SetPortOpener(std::move(opener));
  return 0;
}

int CZEKchan::ClosePort() {
  if (Started()) {
    // If the worker does not end, its result is returned and the link is not closed.
    const int r = StopThread();
    if (r != 0) return r;
  }
  session_->CloseLink();
  return 0;
}

int CZEKchan::SetJobHook(std::unique_ptr<IJobHook> jobs) {
  if (Started()) return 2;
  session_->SetJobHook(std::move(jobs));
  return 0;
}

int CZEKchan::SetTiming(const TLinkTiming& timing) {
  if (Started()) return 2;
  timing_ = timing;
  session_->SetTiming(timing);
  return 0;
}

int CZEKchan::SetPauseFunction(std::function<void(int ms)> pause) {
  if (Started()) return 2;
  session_->SetPauseFunction(std::move(pause));
  return 0;
}

int CZEKchan::SetClockFunction(std::function<int64_t()> clock) {
  if (Started()) return 2;
  session_->SetClockFunction(std::move(clock));
  return 0;
}

int CZEKchan::SetCommLog(std::shared_ptr<CCommLogFile> file) {
  if (Started()) return 2;
  session_->Log().SetFile(std::move(file));
  return 0;
}

int CZEKchan::SetLineRate(int baud) {
  // 0 is allowed and means the default rate. The chosen rate goes to the exchange, so it can be
  // set while a worker runs.
  if (baud != 0 && SpeedCodeOfBaud(baud) < 0) return 3;
  exchange_.SetChosenBaud(baud);
  return 0;
}

void CZEKchan::ForgetHead() {
  exchange_.ForgetHead();
  // A running worker owns the head; its next head read or link drop renews it.
  if (!WorkerRunning()) session_->JobHook().ForgetTable();
}

// ---- worker lifecycle ----

int CZEKchan::StartThread() { return StartThread(nullptr); }

int CZEKchan::StartThread(std::unique_ptr<CSerialPort> port) {
  if (Started()) return 2;
  if (const int r = session_->PrepareStart(std::move(port)); r != 0) return r;
  // Cleared before the thread starts, so that a true left from an earlier run cannot satisfy
  // StopThread's wait at once.
  workerEnded_ = false;
  try {
    thread_ = std::thread(&CZEKchan::WorkerEntry, this);
  } catch (const std::system_error&) {
    // Thread creation threw. The session has already been prepared by PrepareStart at this point.
    return 16;
  }
  return 0;
}

int CZEKchan::StartOnCallingThread() {
  if (Started()) return 2;
  if (const int r = session_->PrepareStart(nullptr); r != 0) return r;
  // Makes Started() true, so the set-up calls refuse with 2 until StopThread.
  onCallingThread_ = true;
  return 0;
}

void CZEKchan::WorkerPass() {
  // Does nothing unless the channel was started with StartOnCallingThread.
  if (onCallingThread_) session_->WorkerPass();
}

void CZEKchan::WorkerEntry() {
  session_->WorkerLoop();
  {
    // The flag is set under endMutex_ before the notify. StopThread's predicate wait then sees the
    // end whether it began waiting before or after.
    std::lock_guard<std::mutex> lock(endMutex_);
    workerEnded_ = true;
  }
  endSignal_.notify_all();
}

int CZEKchan::StopThread() {
  if (!Started()) return 0;
  // Breaks off any pending job before asking for the stop, so the worker's job ends with the
  // broken-off text.
  exchange_.BreakOff(job_text::kBrokenOff);
  exchange_.RequestStop();
  if (WorkerRunning()) {
    std::unique_lock<std::mutex> lock(endMutex_);
    if (!endSignal_.wait_for(lock, std::chrono::milliseconds(timing_.stopLimitMs), [this] { return workerEnded_; })) {
      exchange_.SetMessage(job_text::kDeathlock);
      // The thread stays joinable, so a later StopThread or the destructor's loop waits again.
      return 1;
    }
    lock.unlock();
    thread_.join();
  }
  onCallingThread_ = false;
  // Runs only after the worker has been joined, or when the passes ran on the calling thread.
  session_->WindDown();
  return 0;
}

// ---- request API ----

TPostResult CZEKchan::PostPrepare() const {
  if (!Started()) return TPostResult::kNoWorker;
  // Only one job is posted at a time. With no worker the answer is kNoWorker, whatever is pending.
  if (exchange_.Pending()) return TPostResult::kBusy;
  return TPostResult::kDone;
}

TPostResult CZEKchan::Post(TJobRequest request) {
  if (const TPostResult r = PostPrepare(); r != TPostResult::kDone) return r;
  return exchange_.Post(std::move(request));
}

TPostResult CZEKchan::PostWait() {
  for (;;) {
    if (!exchange_.Pending()) break;
    // A dropped link ends the wait even while the job is still pending.
    if (!exchange_.Connected()) return TPostResult::kLinkDropped;
    if (onCallingThread_) {
      // No thread drives the job here, so the waiting caller runs the passes itself until the job
      // ends.
      session_->WorkerPass();
      continue;
    }
    exchange_.WaitJobEnd(kWaitBound);
  }
  // Any result other than kDone becomes kJobFailed.
  return exchange_.Result() != TJobResult::kDone ? TPostResult::kJobFailed : TPostResult::kDone;
}

TPostResult CZEKchan::PostReadHead() {
  TJobRequest request;
  request.code = JOB_RDHEAD;
  return Post(std::move(request));
}

TPostResult CZEKchan::PostUpload(const TFirmwareSource& firmware, const char* text,
                                 const std::optional<TCheckedUnit>& checkedUnit) {
  TJobRequest request;
  request.code = JOB_UPLOAD;
  request.firmware = firmware;
  if (text) request.text = std::string(text);
  request.checkedUnit = checkedUnit;
  return Post(std::move(request));
}

TPostResult CZEKchan::PostDownload(const std::filesystem::path& fileName) {
  TJobRequest request;
  request.code = JOB_DNLOAD;
  request.fileName = fileName;
  return Post(std::move(request));
}

TPostResult CZEKchan::PostLoad(int address, int& value) {
  TJobRequest request;
  request.code = JOB_LD;
  request.address = address;
  if (const TPostResult r = Post(std::move(request)); r != TPostResult::kDone) return r;
  const TPostResult r = PostWait();
  // The value is written only when the job succeeded, and masked to one byte. Otherwise the
  // caller's value is left as it was.
  if (r == TPostResult::kDone) value = exchange_.Value() & 0xFF;
  return r;
}

TPostResult CZEKchan::PostStore(int address, int value) {
  TJobRequest request;
  request.code = JOB_ST;
  request.address = address;
  // Only the low byte is sent: 0x1234 is stored as 0x34.
  request.value = value & 0xFF;
  if (const TPostResult r = Post(std::move(request)); r != TPostResult::kDone) return r;
  return PostWait();
}

TPostResult CZEKchan::PostSpeed(int code) {
  TJobRequest request;
  request.code = JOB_SPEED;
  request.value = code;
  if (const TPostResult r = Post(std::move(request)); r != TPostResult::kDone) return r;
  return PostWait();
}

TPostResult CZEKchan::PostEERead(int from, int length, const std::filesystem::path& fileName) {
  // The EE posts, like upload and download, return without waiting for the job to end.
  return Post(EeTransfer(JOB_EERD, from, length, fileName));
}

TPostResult CZEKchan::PostEEWrite(int from, int length, const std::filesystem::path& fileName) {
  return Post(EeTransfer(JOB_EEWR, from, length, fileName));
}

TPostResult CZEKchan::PostDirectWrite(int address, const uint8_t* data, int length) {
  TJobRequest request;
  request.code = JOB_WRDIRECT;
  request.rangeStart = address;
  // The length is masked to one byte: 300 becomes 44, and 256 becomes 0, which copies nothing.
  request.rangeLength = length & 0xFF;
  if (data && request.rangeLength) std::memcpy(request.data, data, static_cast<size_t>(request.rangeLength));
  if (const TPostResult r = Post(std::move(request)); r != TPostResult::kDone) return r;
  return PostWait();
}

TPostResult CZEKchan::PostTest(int argument, TJobResult& result) {
  TJobRequest request;
  request.code = JOB_TEST;
  request.value = argument;
  if (const TPostResult r = Post(std::move(request)); r != TPostResult::kDone) return r;
  // A failed job still answers kDone, with its outcome in `result`. A post refused before that
  // returns early and leaves `result` untouched.
  if (PostWait() == TPostResult::kLinkDropped) return TPostResult::kLinkDropped;
  result = exchange_.Result();
  return TPostResult::kDone;
}
