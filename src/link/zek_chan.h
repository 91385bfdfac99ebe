#pragma once
// The link channel as the front end holds it: the one object through which
// the program talks to the ZEK bootloader of a unit. A small handle: it opens
// and closes the port, starts and stops the worker, posts jobs and reads what
// the worker shows. Everything the worker works with (the port, the frame
// protocol, the head, the image, the job engine) is its session
// (link_session.h), which the handle reaches only while no worker runs; while
// one runs, the two meet only in the job exchange (job_exchange.h).
//
// Every call here is for the front end's thread (the window's, or the CLI's
// main thread).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/device_head.h"
#include "image/firmware_source.h"
#include "link/comm_log.h"
#include "link/job_exchange.h"
#include "link/job_hook.h"
#include "link/job_result.h"
#include "link/line_counts.h"
#include "link/link_timing.h"
#include "link/memory_table.h"
#include "link/post_result.h"
#include "link/serial_port.h"
#include "link/zek_protocol.h"

class CLinkSession;
class CPortOpener;

class CZEKchan {
 public:
  // Without a job layer every job that needs the unit's head fails.
  CZEKchan();
  // `jobs`: the job layer that runs the jobs needing the unit's head (src/job).
  explicit CZEKchan(std::unique_ptr<IJobHook> jobs);
  ~CZEKchan();
  CZEKchan(const CZEKchan&) = delete;
  CZEKchan& operator=(const CZEKchan&) = delete;

  // ---- the port and the worker's set-up (while no worker runs) ----
  // Opens COMn; 0, or 1 with the message "COM Open - port %s cann't be opened".
  int OpenPort(int n, int baud);
  // Opens a device path as it is (for --port /dev/...); same results.
  int OpenPortPath(const char* path, int baud);
  // Which COM number opens what (a virtual line of a test or of the simulated
  // unit); without one, COM numbers open real devices only. 2 while a worker
  // runs, else 0.
  int SetPortOpener(std::shared_ptr<CPortOpener> opener);
  // Stops the worker first; its non-zero result is returned and the port stays open.
  int ClosePort();
  // Hands the channel its job layer; 2 while a worker runs (nothing
  // changes), else 0. Null stands for none.
  int SetJobHook(std::unique_ptr<IJobHook> jobs);
  // Sets the channel's waits; 2 while a worker runs, else 0.
  int SetTiming(const TLinkTiming& timing);
  const TLinkTiming& Timing() const { return timing_; }
  // Replaces the worker's sleeps: a unit on a virtual clock lets its clock run
  // instead of the host waiting. 2 while a worker runs, else 0; an empty
  // function sleeps again.
  int SetPauseFunction(std::function<void(int ms)> pause);
  // The clock (milliseconds) the worker's total deadlines run on; the unit
  // on a virtual clock hands its own. 2 while a worker runs, else 0; an empty
  // function takes the steady clock again.
  int SetClockFunction(std::function<int64_t()> clock);
  // Where the channel's communication log goes (null: no log); 2 while a
  // worker runs, else 0.
  int SetCommLog(std::shared_ptr<CCommLogFile> file);

  // ---- worker lifecycle ----
  // 1 no port, 2 a worker runs already, 16 the thread could not be made, 0 started.
  int StartThread();
  // Takes `port` as the channel's port first (when not null).
  int StartThread(std::unique_ptr<CSerialPort> port);
  // 0 when no worker runs or it ended, 1 when it did not end within its limit.
  // Also ends a channel run on the calling thread.
  int StopThread();
  bool WorkerRunning() const { return thread_.joinable(); }
  // The worker's work without its thread: prepares the channel as StartThread
  // does (same results, 16 aside), after which the caller itself runs the
  // worker's passes (WorkerPass) and posts jobs; a blocking post runs passes
  // until its job ends. Deterministic, for a unit on a virtual clock.
  int StartOnCallingThread();
  void WorkerPass();

  // ---- what the front end hands over at any time ----
  // The rate the head read takes a unit with the high-speed bit to, instead
  // of 115200 (0: 115200, as the units' bootloaders are built around). One
  // of the speed table's rates (3 for another, else 0); the next head read
  // (every job begins with one) follows it.
  int SetLineRate(int baud);
  int LineRate() const { return exchange_.ChosenBaud(); }
  // The note the next upload's Finish BOOT writes (128 bytes).
  void SetNoteToWrite(const uint8_t note[128]) { exchange_.SetNoteToWrite(note); }
  void NoteToWrite(uint8_t note[128]) const { exchange_.NoteToWrite(note); }
  // An upload goes from "Uploading firmware" straight to "LOCK processor".
  void SetSkipVerify(bool skip) { exchange_.SetSkipVerify(skip); }
  bool SkipVerify() const { return exchange_.SkipVerify(); }
  // The next connection reads the head again.
  void ForgetHead();

  // ---- what the worker shows ----
  TLinkState Link() const { return exchange_.Link(); }
  bool Connected() const { return exchange_.Connected(); }
  // The rate the host's side of the line runs at now (0 without a port).
  int CurrentBaud() const { return exchange_.LineBaud(); }
  // With a chosen rate: one line saying which rate the link runs at and why,
  // renewed when that changes; `serial` counts the renewals (0: none yet).
  std::string RateNote(unsigned* serial = nullptr) const { return exchange_.RateNote(serial); }
  TDeviceHead HeadSnapshot() const { return exchange_.Head(); }
  TMemoryTable MemoryTableSnapshot() const { return exchange_.MemoryTable(); }
  int TableState() const { return exchange_.TableState(); }
  // The running step's text, as the operator sees it.
  std::string OperationText() const { return exchange_.OperationText(); }
  // The port hung up or vanished (a pulled adapter): the worker has failed
  // the running job and ended by itself; only ClosePort helps now.
  bool PortLost() const { return exchange_.PortLost(); }
  // How many times the unit was seen to start afresh (its supply dipped, or
  // another unit took its place on the cable) since the channel was made.
  int UnitRestarts() const { return exchange_.UnitRestarts(); }
  // Bytes each way, repeated job steps and NACKs since the channel was made
  // (the production record keeps a job's share).
  TLineCounts LineCounts() const { return exchange_.LineCounts(); }

  // ---- jobs ----
  TPostResult PostReadHead();
  // `firmware`: a file on disk, or the included entry of a special updater.
  // `checkedUnit`: the unit the checks before the upload were made for; the
  // job writes nothing when its head read meets another.
  TPostResult PostUpload(const TFirmwareSource& firmware, const char* text,
                         const std::optional<TCheckedUnit>& checkedUnit = std::nullopt);
  TPostResult PostDownload(const std::filesystem::path& fileName);
  TPostResult PostLoad(int address, int& value);
  TPostResult PostStore(int address, int value);
  TPostResult PostSpeed(int code);
  TPostResult PostEERead(int from, int length, const std::filesystem::path& fileName);
  TPostResult PostEEWrite(int from, int length, const std::filesystem::path& fileName);
  TPostResult PostDirectWrite(int address, const uint8_t* data, int length);
  // Hands out the job's result; answers kDone whatever it was.
  TPostResult PostTest(int argument, TJobResult& result);
  // PostTest's two uses: open the relay to the unit behind this one and read
  // its head, or close it and read this unit's head again.
  TPostResult PostEnterTunnel(TJobResult& result) { return PostTest(TEST_ENTER_TUNNEL, result); }
  TPostResult PostLeaveTunnel(TJobResult& result) { return PostTest(TEST_LEAVE_TUNNEL, result); }
  // Permille of the job and of its step; 1 with no job pending, 2 without the link.
  int GetProgress(int& total, int& step) const { return exchange_.Progress(total, step); }
  bool JobPending() const { return exchange_.Pending(); }
  int JobCode() const { return exchange_.JobCode(); }
  int JobPhase() const { return exchange_.Phase(); }
  // Units of the running step done.
  int PhaseProgress() const { return exchange_.PhaseProgress(); }
  TJobResult JobResult() const { return exchange_.Result(); }
  // The job's end as the operator reads it.
  std::string ResultMessage() const { return exchange_.Message(); }
  std::string ResultDetail() const { return exchange_.Detail(); }
  // The byte the last LD job read.
  int JobValue() const { return exchange_.Value(); }
  // The front end has reported the job's end.
  void ClearJobCode() { exchange_.ClearJobCode(); }
  // Gives up a job stuck before its head read.
  void AbandonJob() { exchange_.Abandon(); }
  // Wait without polling: until the pending job ends (or the link drops), or
  // until the link is made; false when `limit` ran out first.
  bool WaitForJobEnd(std::chrono::milliseconds limit) const { return exchange_.WaitJobEnd(limit); }
  bool WaitForLink(std::chrono::milliseconds limit) const { return exchange_.WaitLink(limit); }

 private:
  friend class CSessionAccess;  // tests look into the session of a stopped worker

  // A worker thread runs, or the caller runs the passes.
  bool Started() const { return WorkerRunning() || onCallingThread_; }
  TPostResult PostPrepare() const;
  TPostResult PostWait();
  TPostResult Post(TJobRequest request);
  void WorkerEntry();

  TLinkTiming timing_;
  CJobExchange exchange_;
  // Declared after the exchange it refers to, so that it goes first.
  std::unique_ptr<CLinkSession> session_;
  std::thread thread_;
  // The worker's end, so that StopThread can wait with a limit.
  std::mutex endMutex_;
  std::condition_variable endSignal_;
  bool workerEnded_ = false;
  bool onCallingThread_ = false;
};
