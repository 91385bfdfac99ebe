#pragma once
// The one place where the front end (the window's thread, the CLI's main
// thread) and the channel's worker meet. Everything else the worker uses is
// its own (CLinkSession); everything the front end holds is its own.
//
// What passes here:
//  - the posted job: its request (code and arguments) and a serial that every
//    post renews, so that a worker pass that began with an older job never
//    ends or reports the new one;
//  - the job's end: its result, the operator's message and detail line, and
//    the byte an LD job read;
//  - what the front end shows while the worker runs: the link, the phase and
//    its progress, the step text, copies of the head and memory table, the
//    rate note, the counts of bytes and retries;
//  - what the front end hands over at any time: stop, skip-verify, the note
//    the next upload writes, the chosen line rate.
//
// The job, its texts and the copies are under one mutex; whoever waits for a
// job's end or for the link waits on one condition variable, which every
// change of the job or the link wakes. The counters the window reads on
// every tick (phase and progress) are atomics of their own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "image/firmware_source.h"
#include "core/device_head.h"
#include "link/job_result.h"
#include "link/line_counts.h"
#include "link/memory_table.h"
#include "link/post_result.h"
#include "link/head_identity.h"

constexpr int kStepSlots = 10;
constexpr int kDirectWriteMax = 256;

// How the last connection was made (for front ends that report it).
enum : int { CONNECTED_NOT = 0, CONNECTED_ANNOUNCE = 1, CONNECTED_LOW = 2, CONNECTED_HIGH = 3 };

// A job as the front end posts it. Which arguments a job reads depends on its
// code (see the Post* calls of CZEKchan).
struct TJobRequest {
  int code = 0;
  int address = 0;
  int value = 0;
  int rangeStart = 0;
  int rangeLength = 0;
  uint8_t data[kDirectWriteMax] = {};  // a copy: the job may outlive its poster's buffer
  std::filesystem::path fileName;      // the download's and the EE transfers' file
  TFirmwareSource firmware;            // what the upload writes
  std::optional<std::string> text;
  // The upload writes only to the unit its checks were made for (none: to
  // whatever unit answers).
  std::optional<TCheckedUnit> checkedUnit;
};

// The link as the front end sees it.
struct TLinkState {
  bool connected = false;
  int how = CONNECTED_NOT;
  int baud = 0;  // the host's rate when the link was made
};

class CJobExchange {
 public:
  // ================= the job =================
  // Posts `request` with a new serial; the texts of the job before go.
  // kBusy while a job is pending (nothing changes then).
  TPostResult Post(TJobRequest request);
  bool Pending() const { return pending_.load(std::memory_order_acquire); }
  unsigned Serial() const { return serial_.load(std::memory_order_acquire); }
  int JobCode() const { return jobCode_.load(std::memory_order_relaxed); }
  // The worker turns a tunnel test into the head read it chains.
  void SetJobCode(int code) { jobCode_.store(code, std::memory_order_relaxed); }
  // The front end has reported the job's end.
  void ClearJobCode() { jobCode_.store(0, std::memory_order_relaxed); }

  // The serial of the job posted last. When that job is pending and is not
  // the job `held`, its request is copied to `request` and `taken` set.
  unsigned TakeJob(unsigned held, TJobRequest& request, bool& taken) const;
  // Ends the job `serial` with its result and texts (null: leave as is) and,
  // for LD, the byte read. A job broken off or abandoned meanwhile keeps what
  // it has: false then.
  bool Finish(unsigned serial, TJobResult result, const char* detail, const char* message, int value = 0);
  // The front end gives up a job stuck before its head read: it ends as it
  // stands, and a later post may follow at once.
  void Abandon();
  // Stop: a pending job ends broken off with `detail`; the texts are cleared
  // in any case. Returns whether a job was pending.
  bool BreakOff(const char* detail);
  // The worker stopped: no job, no result.
  void Reset();

  // A copy of the job posted last, as it was posted.
  TJobRequest PostedJob() const;

  TJobResult Result() const { return result_.load(std::memory_order_acquire); }
  // A tunnel test's own result, shown before the head read it chains ends.
  void SetResult(TJobResult r) { result_.store(r, std::memory_order_release); }
  std::string Message() const;
  std::string Detail() const;
  int Value() const;
  // The channel's own message (its port or its worker failed), not a job's.
  void SetMessage(const std::string& message);

  // Waits until the pending job ends, the link drops or `limit` runs out;
  // true when no job is pending any more.
  bool WaitJobEnd(std::chrono::milliseconds limit) const;
  // Waits until the link is made or `limit` runs out; true when made.
  bool WaitLink(std::chrono::milliseconds limit) const;

  // ================= the link =================
  TLinkState Link() const;
  bool Connected() const { return connected_.load(std::memory_order_acquire); }
  void SetConnected(int how, int baud);
  void SetDisconnected();
  // The port hung up or vanished; true the first time.
  bool SetPortLost();
  void ClearPortLost() { portLost_.store(false, std::memory_order_release); }
  bool PortLost() const { return portLost_.load(std::memory_order_acquire); }
  void CountRestart() { unitRestarts_.fetch_add(1, std::memory_order_acq_rel); }
  int UnitRestarts() const { return unitRestarts_.load(std::memory_order_acquire); }
  void CountBytesOut(int n) { bytesOut_.fetch_add(n, std::memory_order_relaxed); }
  void CountBytesIn(int n) { bytesIn_.fetch_add(n, std::memory_order_relaxed); }
  void CountRetry() { retries_.fetch_add(1, std::memory_order_relaxed); }
  void CountNack() { nacks_.fetch_add(1, std::memory_order_relaxed); }
  TLineCounts LineCounts() const;
  // The rate the host's side of the line runs at (0 without a port).
  int LineBaud() const { return lineBaud_.load(std::memory_order_relaxed); }
  void SetLineBaud(int baud) { lineBaud_.store(baud, std::memory_order_relaxed); }

  // ================= progress =================
  int Phase() const { return phase_.load(std::memory_order_relaxed); }
  void SetPhase(int p) { phase_.store(p, std::memory_order_relaxed); }
  int PhaseProgress() const { return phaseProgress_.load(std::memory_order_relaxed); }
  void SetPhaseProgress(int units) { phaseProgress_.store(units, std::memory_order_relaxed); }
  // The steps' weights; the first `counted` of them add up to the job.
  void SetWeights(const int* weights, int n, int counted);
  // The job's whole weight (-1 until the job knows it).
  int TotalWeight() const { return totalWeight_.load(std::memory_order_relaxed); }
  // Permille of the job and of its step; 1 with no job, 2 without the link.
  int Progress(int& total, int& step) const;

  // ================= shown copies and texts =================
  void PublishHead(const TDeviceHead& head, const TMemoryTable& memory);
  // A head read in progress shows as a head not read.
  void ShowHeadReadRunning();
  void ForgetHead();
  TDeviceHead Head() const;
  TMemoryTable MemoryTable() const;
  int TableState() const;
  void SetOperationText(const char* text);
  std::string OperationText() const;
  void SetRateNote(const std::string& text);
  // A new worker starts without a note; the serial stays, so that a front end
  // never takes an old note for a new one.
  void ClearRateNote();
  std::string RateNote(unsigned* serial) const;

  // ================= what the front end hands over =================
  void RequestStop() { stop_.store(true, std::memory_order_release); }
  void ClearStop() { stop_.store(false, std::memory_order_release); }
  bool StopRequested() const { return stop_.load(std::memory_order_acquire); }
  void SetSkipVerify(bool skip) { skipVerify_.store(skip, std::memory_order_relaxed); }
  bool SkipVerify() const { return skipVerify_.load(std::memory_order_relaxed); }
  void SetNoteToWrite(const uint8_t note[128]);
  void NoteToWrite(uint8_t note[128]) const;
  void SetChosenBaud(int baud) { chosenBaud_.store(baud, std::memory_order_relaxed); }
  int ChosenBaud() const { return chosenBaud_.load(std::memory_order_relaxed); }

 private:
  void Wake() const { changed_.notify_all(); }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;

  // The job (request and texts under mutex_).
  std::atomic<bool> pending_{false};
  std::atomic<unsigned> serial_{0};
  std::atomic<int> jobCode_{0};
  std::atomic<TJobResult> result_{TJobResult::kBrokenOff};
  TJobRequest request_;
  std::string message_;
  std::string detail_;
  int value_ = 0;

  // The link.
  std::atomic<bool> connected_{false};
  std::atomic<int> how_{CONNECTED_NOT};
  std::atomic<int> baud_{0};
  std::atomic<bool> portLost_{false};
  std::atomic<int> unitRestarts_{0};
  std::atomic<int64_t> bytesOut_{0}, bytesIn_{0}, retries_{0}, nacks_{0};
  std::atomic<int> lineBaud_{0};

  // Progress.
  std::atomic<int> phase_{0};
  std::atomic<int> phaseProgress_{0};
  std::atomic<int> totalWeight_{0};
  std::atomic<int> stepCount_{0};
  std::atomic<int> stepWeight_[kStepSlots] = {};
  std::atomic<int> stepEnd_[kStepSlots] = {};

  // Copies and texts (under mutex_).
  TDeviceHead head_;
  TMemoryTable memory_;
  std::string operationText_;
  std::string rateNote_;
  unsigned rateNoteSerial_ = 0;
  uint8_t noteToWrite_[128] = {};

  // Handed over at any time.
  std::atomic<bool> stop_{false};
  std::atomic<bool> skipVerify_{false};
  std::atomic<int> chosenBaud_{0};
};
