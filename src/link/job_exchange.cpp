/*
 * Holds everything the front end and the worker share: the posted job, its end, the link state,
 * progress counters, and copies of the head and texts. The request, texts and copies are read and
 * written only under mutex_; flags and counters are atomics so they can be read without it. Every
 * change to the job or link is made under the mutex and then Wake notifies all threads sleeping on
 * changed_. A job's life is Post (new serial, pending set), then TakeJob by the worker, then one
 * of Finish, BreakOff, Abandon or Reset, each of which clears pending.
 */
#include "link/job_exchange.h"

#include <algorithm>
#include <cstring>

namespace {

// The step text and the result texts keep the lengths the front ends were
// built around (a status line, a message box).
constexpr size_t kOperationTextMax = 63;
constexpr size_t kResultTextMax = 255;

std::string Clipped(const char* text, size_t max) {
  // A null text gives an empty string, so callers may pass null freely.
  std::string s = text ? text : "";
  if (s.size() > max) s.resize(max);
  return s;
}

}  // namespace

// ---- the job ----

TPostResult CJobExchange::Post(TJobRequest request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A busy post returns before touching anything, so the pending job's request and texts stay as
    // they were.
    if (pending_.load(std::memory_order_relaxed)) return TPostResult::kBusy;
    request_ = std::move(request);
    message_.clear();
    detail_.clear();
    value_ = 0;
    jobCode_.store(request_.code, std::memory_order_relaxed);
    // -1 marks the weights as unknown, so Progress reports 0 permille until the job calls
    // SetWeights.
    totalWeight_.store(-1, std::memory_order_relaxed);
    phase_.store(0, std::memory_order_relaxed);
    stepCount_.store(0, std::memory_order_relaxed);
    // The serial is bumped before pending is set, both under the lock, so TakeJob never sees a
    // pending job with the previous serial.
    serial_.fetch_add(1, std::memory_order_acq_rel);
    pending_.store(true, std::memory_order_release);
  }
  // Waiters are notified after the lock is released, so they can take the mutex at once.
  Wake();
  return TPostResult::kDone;
}

unsigned CJobExchange::TakeJob(unsigned held, TJobRequest& request, bool& taken) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const unsigned now = serial_.load(std::memory_order_relaxed);
  // A job is taken once only: with held 4, a post makes the serial 5 and the job is taken; the
  // next call passes 5 and gets false.
  taken = pending_.load(std::memory_order_relaxed) && now != held;
  if (taken) request = request_;
  return now;
}

bool CJobExchange::Finish(unsigned serial, TJobResult result, const char* detail, const char* message, int value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A pass holding an old serial, or a job already ended by BreakOff or Abandon, cannot
    // overwrite the result now standing.
    if (!pending_.load(std::memory_order_relaxed) || serial_.load(std::memory_order_relaxed) != serial) return false;
    result_.store(result, std::memory_order_release);
    // Null texts keep what is there; Post cleared both, so a new job ends with empty texts unless
    // given some.
    if (detail) detail_ = Clipped(detail, kResultTextMax);
    if (message) message_ = Clipped(message, kResultTextMax);
    value_ = value;
    pending_.store(false, std::memory_order_release);
  }
  Wake();
  return true;
}

void CJobExchange::Abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only pending is cleared: result_ and the texts keep their last values.
    pending_.store(false, std::memory_order_release);
  }
  Wake();
}

bool CJobExchange::BreakOff(const char* detail) {
  bool was = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The texts are cleared even when no job was pending.
    message_.clear();
    detail_.clear();
    was = pending_.load(std::memory_order_relaxed);
    if (was) {
      result_.store(TJobResult::kBrokenOff, std::memory_order_release);
      detail_ = Clipped(detail, kResultTextMax);
      pending_.store(false, std::memory_order_release);
    }
  }
  Wake();
  return was;
}

void CJobExchange::Reset() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.store(false, std::memory_order_release);
    result_.store(TJobResult::kBrokenOff, std::memory_order_release);
    jobCode_.store(0, std::memory_order_relaxed);
    request_ = TJobRequest{};
  }
  Wake();
}

TJobRequest CJobExchange::PostedJob() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return request_;
}

std::string CJobExchange::Message() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return message_;
}

std::string CJobExchange::Detail() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return detail_;
}

int CJobExchange::Value() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_;
}

void CJobExchange::SetMessage(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  message_ = Clipped(message.c_str(), kResultTextMax);
}

bool CJobExchange::WaitJobEnd(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait also ends on a link drop or port loss, and then returns false while the job is still
  // pending.
  changed_.wait_for(lock, limit, [this] {
    return !pending_.load(std::memory_order_relaxed) || !connected_.load(std::memory_order_relaxed) ||
           portLost_.load(std::memory_order_relaxed);
  });
  return !pending_.load(std::memory_order_relaxed);
}

bool CJobExchange::WaitLink(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // A lost port also satisfies the predicate, but then connected_ is false, so the result is
  // false.
  return changed_.wait_for(lock, limit, [this] {
    return connected_.load(std::memory_order_relaxed) || portLost_.load(std::memory_order_relaxed);
  }) && connected_.load(std::memory_order_relaxed);
}

// ---- the link ----

TLinkState CJobExchange::Link() const {
  return {connected_.load(std::memory_order_acquire), how_.load(std::memory_order_relaxed),
          baud_.load(std::memory_order_relaxed)};
}

void CJobExchange::SetConnected(int how, int baud) {
  {
    // Under the mutex, so that a waiter between its check and its sleep
    // cannot miss the change.
    std::lock_guard<std::mutex> lock(mutex_);
    how_.store(how, std::memory_order_relaxed);
    baud_.store(baud, std::memory_order_relaxed);
    connected_.store(true, std::memory_order_release);
  }
  Wake();
}

void CJobExchange::SetDisconnected() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_.store(false, std::memory_order_release);
    how_.store(CONNECTED_NOT, std::memory_order_relaxed);
  }
  Wake();
}

bool CJobExchange::SetPortLost() {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first = !portLost_.exchange(true, std::memory_order_acq_rel);
  }
  Wake();
  return first;
}

TLineCounts CJobExchange::LineCounts() const {
  return {bytesOut_.load(std::memory_order_relaxed), bytesIn_.load(std::memory_order_relaxed),
          retries_.load(std::memory_order_relaxed), nacks_.load(std::memory_order_relaxed)};
}

// ---- progress ----

void CJobExchange::SetWeights(const int* weights, int n, int counted) {
  int sum = 0;
  // Weights past kStepSlots are ignored; stepEnd holds running sums for the counted steps and 0
  // beyond them.
  for (int i = 0; i < n && i < kStepSlots; ++i) {
    stepWeight_[i].store(weights[i], std::memory_order_relaxed);
    if (i < counted) sum += weights[i];
    // For example, weights {20, 0, 100, 10} with 4 counted give stepEnd 20, 20, 120, 130 and a
    // total of 130.
    stepEnd_[i].store(i < counted ? sum : 0, std::memory_order_relaxed);
  }
  totalWeight_.store(sum, std::memory_order_relaxed);
  // stepCount is stored with release after the weights, and Progress loads it with acquire, so a
  // nonzero count means the weights are visible.
  stepCount_.store(counted, std::memory_order_release);
}

int CJobExchange::Progress(int& total, int& step) const {
  total = 0;
  step = 0;
  if (!Pending()) return 1;
  if (!Connected()) return 2;
  const int weight = totalWeight_.load(std::memory_order_relaxed);
  if (weight == -1 || stepCount_.load(std::memory_order_acquire) == 0) return 0;
  // Two phases share a step slot (phase p uses slot p/2). With the weights above, phase 5 gives k
  // = 2 and before = 20; with done = 50 this gives total = 70·1000/130 = 538 and step =
  // 50·1000/100 = 500.
  const int k = phase_.load(std::memory_order_relaxed) / 2;
  if (k < 0 || k >= kStepSlots) return 0;
  const long long done = phaseProgress_.load(std::memory_order_relaxed);
  const long long before = k > 0 ? stepEnd_[k - 1].load(std::memory_order_relaxed) : 0;
  // A zero total or step weight leaves that permille at 0 instead of dividing by zero.
  if (weight > 0) total = static_cast<int>((before + done) * 1000 / weight);
  const int stepW = stepWeight_[k].load(std::memory_order_relaxed);
  if (stepW != 0) step = static_cast<int>(done * 1000 / stepW);
  return 0;
}

// ---- copies and texts ----

void CJobExchange::PublishHead(const TDeviceHead& head, const TMemoryTable& memory) {
  std::lock_guard<std::mutex> lock(mutex_);
  head_ = head;
  memory_ = memory;
}

void CJobExchange::ShowHeadReadRunning() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The state fields are reset, so the front end shows an unread head while the stored copy is
  // being replaced.
  head_.tableState = TABLE_NOT_READ;
  head_.firmwareState = -1;
  head_.commandSetLevel = -1;
}

void CJobExchange::ForgetHead() {
  std::lock_guard<std::mutex> lock(mutex_);
  head_.tableState = TABLE_NOT_READ;
}

TDeviceHead CJobExchange::Head() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return head_;
}

TMemoryTable CJobExchange::MemoryTable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return memory_;
}

int CJobExchange::TableState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return head_.tableState;
}

void CJobExchange::SetOperationText(const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  operationText_ = Clipped(text, kOperationTextMax);
}

std::string CJobExchange::OperationText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return operationText_;
}

void CJobExchange::SetRateNote(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The serial only grows when the text actually changes, so a front end can compare serials to
  // spot a new note.
  if (rateNote_ == text) return;
  rateNote_ = text;
  ++rateNoteSerial_;
}

void CJobExchange::ClearRateNote() {
  std::lock_guard<std::mutex> lock(mutex_);
  rateNote_.clear();
}

std::string CJobExchange::RateNote(unsigned* serial) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (serial) *serial = rateNoteSerial_;
  return rateNote_;
}

void CJobExchange::SetNoteToWrite(const uint8_t note[128]) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Exactly 128 bytes are copied in each direction, the size of noteToWrite_.
  std::memcpy(noteToWrite_, note, sizeof noteToWrite_);
}

void CJobExchange::NoteToWrite(uint8_t note[128]) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(note, noteToWrite_, sizeof noteToWrite_);
}
