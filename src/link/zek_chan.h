#pragma once
// The link channel: the one object through which the program talks to the ZEK
// bootloader of a unit. It owns the serial port, one worker thread, the frame
// protocol state, the unit's head record and memory table, and the current job
// with its arguments, progress, result and texts.
//
// Two threads share it. The front end (the window thread, or the CLI's main
// thread) opens the port, starts and stops the worker, posts jobs and reads
// the status; the worker thread alone talks on the port while it runs.
//
// Who owns which fields:
//  - Set up by the front end while no worker runs: the port and its settings
//    (OpenPort, ClosePort), the device operations and the timing.
//  - Job arguments (jobAddress, jobValue, jobData, rangeStart, rangeLength,
//    jobFileName, jobFirmware, jobText): written by the front end while
//    `jobPending` is 0, read by the worker while it is 1. `jobPending` is the
//    handshake: set with release after the arguments, cleared with release
//    after the results (jobResult, resultDetail, resultMessage; FinishJob).
//  - Worker only while it runs: the frame state (rx*, txFrame, replyData,
//    traceText, expectedIndex, tunnelProbe, readTimeout), `head`,
//    `memoryTable`, `image`, `eeBuffer`, idlePolls, retryCount,
//    verifyFailures. The front end reads `head` and `memoryTable` through
//    HeadSnapshot() and MemoryTableSnapshot(), copies the worker publishes
//    after every head read, at the end of every job and whenever the link
//    drops (a head read in progress shows as not read); it may touch the
//    fields themselves only while no worker runs.
//  - Written by the worker, read by the front end for display, each on its
//    own: the atomics connected, connectedHow, connectedBaud, jobCode, phase,
//    phaseProgress, totalWeight, stepCount, stepWeight, stepEnd, jobResult;
//    the step text through OperationText(), a copy.
//  - Written by the front end at any time, read by the worker: stopRequest,
//    skipVerify, and the note the next upload writes (SetNoteToWrite).
//  - The front end's three writes of a running channel: jobCode = 0 after
//    reporting a job, clearing jobPending to abandon a job stuck before its
//    head read, and ForgetHead() at disconnect.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "image/firmware_source.h"
#include "image/hex_file.h"
#include "link/device_head.h"
#include "link/device_ops.h"
#include "link/frame_result.h"
#include "link/job_result.h"
#include "link/line_counts.h"
#include "link/link_timing.h"
#include "link/memory_table.h"
#include "link/post_result.h"
#include "link/serial_port.h"

// Job codes.
enum : int {
  JOB_NONE = 0,
  JOB_RDHEAD = 1,
  JOB_UPLOAD = 2,
  JOB_DNLOAD = 3,
  JOB_LD = 4,
  JOB_ST = 5,
  JOB_SPEED = 6,
  JOB_EERD = 7,
  JOB_EEWR = 8,
  JOB_WRDIRECT = 9,
  JOB_TEST = 10,
};

// Command codes of the bootloader (bits 0-3 of WHAT) and the page flags.
constexpr uint8_t NOP = 0;
constexpr uint8_t GET_HW_T = 1;
constexpr uint8_t SET_SPEED = 2;
constexpr uint8_t GET_ADR = 3;
constexpr uint8_t SET_ADR = 4;
constexpr uint8_t RD_FUSES = 5;
constexpr uint8_t LK_FUSES = 6;
constexpr uint8_t GET_DEBUG = 7;
constexpr uint8_t SND_DATA = 8;
constexpr uint8_t GET_DATA = 9;
constexpr uint8_t SND_SPEC = 10;
constexpr uint8_t GET_CRC = 11;
constexpr uint8_t ST = 12;
constexpr uint8_t LD = 13;
constexpr uint8_t RESET = 15;
constexpr uint8_t PAGE_RDPG = 0x10;
constexpr uint8_t PAGE_ERPG = 0x20;
constexpr uint8_t PAGE_WRPG = 0x40;

// Job phases. Odd phases are working steps, the even ones between them
// transitions; the numbers show in progress (phase / 2 picks the step weight).
enum : int {
  PHASE_START = 0,
  PHASE_READ_HEAD = 1,
  PHASE_AFTER_HEAD = 2,
  // JOB_UPLOAD
  PHASE_LOAD_HEX = 3,
  PHASE_AFTER_LOAD_HEX = 4,
  PHASE_LOCK_BOOT_SIGN = 5,
  PHASE_AFTER_LOCK_BOOT_SIGN = 6,
  PHASE_UPLOADING = 7,
  PHASE_AFTER_UPLOADING = 8,
  PHASE_VERIFYING = 9,
  PHASE_AFTER_VERIFYING = 10,
  PHASE_LOCK_PROCESSOR = 11,
  PHASE_AFTER_LOCK_PROCESSOR = 12,
  PHASE_FINISH_BOOT = 13,
  // JOB_DNLOAD, JOB_EERD, JOB_EEWR; JOB_SPEED changes the speed in PHASE_PREPARE
  PHASE_PREPARE = 3,
  PHASE_AFTER_PREPARE = 4,
  PHASE_TRANSFER = 5,
  PHASE_AFTER_TRANSFER = 6,
  PHASE_STORE = 7,
};

// Code bytes of SND_SPEC.
constexpr uint8_t SPEC_TUNNEL_CLOSE = 0x20;  // the relaying unit drops the tunnel
constexpr uint8_t SPEC_TUNNEL_OPEN = 0x21;   // then SPEC_TUNNEL_RELAY: the relay opens
constexpr uint8_t SPEC_TUNNEL_RELAY = 0x28;
constexpr uint8_t SPEC_TUNNEL_END = 0x29;    // after RESET, before SPEC_TUNNEL_CLOSE
constexpr uint8_t SPEC_TUNNEL_PROBE = 0x2F;  // a unit behind a tunnel answers twice
constexpr uint8_t SPEC_UPLOAD_START = 0xA0;  // before an upload's pages and a direct write
constexpr uint8_t SPEC_SH2_COMMIT = 0xAA;
constexpr uint8_t SPEC_SAMC_COMMIT = 0xB0;

// Speed codes of 128 and above change only the host's side of the line.
constexpr int SPEED_HOST_LOW = 128;   // back to 57600
// A bootloader that has just started listens at this rate.
constexpr int kAnnounceBaud = 57600;
constexpr int SPEED_HOST_HIGH = 129;  // 115200

// Arguments of JOB_TEST.
constexpr int TEST_ENTER_TUNNEL = 0;
constexpr int TEST_LEAVE_TUNNEL = 255;

// Raw bytes outside frames.
constexpr uint8_t ANNOUNCE_BYTE = 0xEF;
constexpr uint8_t CHECK_BYTE = 0xBF;

// What the head read found that the unit's bootloader can do about its rate.
enum class TUnitRate {
  kHighSpeed,    // the high-speed bit: it follows SET_SPEED
  kNoHighSpeed,  // it stays at the rate it announced at
  kKeepsRate,    // dsPIC units keep their rate whatever their bits say
};

// How the last connection was made (for front ends that report it).
enum : int { CONNECTED_NOT = 0, CONNECTED_ANNOUNCE = 1, CONNECTED_LOW = 2, CONNECTED_HIGH = 3 };

// A job step fails for good on its fourth communication failure.
constexpr int kStepRetries = 3;
constexpr int kTextSize = 256;
constexpr int kEeBufferSize = 32768;
constexpr int kStepSlots = 10;

// The baud rate of a speed code (code AND 0x7F; unknown codes give 57600).
int SpeedCodeBaud(int code);

// What a job that a restart of the unit ended says: the operator's message
// and the line that explains it.
class CPortOpener;

struct TRestartTexts {
  const char* message;
  const char* detail;
};

class CZEKchan {
 public:
  // Without device operations every job step fails (result 2).
  CZEKchan();
  explicit CZEKchan(std::unique_ptr<CDeviceOperations> operations);
  ~CZEKchan();
  CZEKchan(const CZEKchan&) = delete;
  CZEKchan& operator=(const CZEKchan&) = delete;

  // ---- port (window thread before StartThread / after StopThread) ----
  // Opens COMn; 0, or 1 with resultMessage "COM Open - port %s cann't be opened".
  int OpenPort(int n, int baud);
  // Opens a device path as it is (for --port /dev/...); same results.
  int OpenPortPath(const char* path, int baud);
  // What OpenPort (and a reopen at another rate) turns a COM number into;
  // without one, only real devices open. Before OpenPort.
  void SetPortOpener(std::shared_ptr<CPortOpener> opener) { portOpener_ = std::move(opener); }
  // Stops the worker first; its non-zero result is returned and the port stays open.
  int ClosePort();
  void SetReadTimeout(int ms);
  int ReadByte(uint8_t& b);
  void WriteByte(uint8_t b);
  // A whole frame in one write.
  void WriteBytes(const uint8_t* data, int n);

  // Hands the channel the device layer's operations; before StartThread (2
  // while a worker runs, and nothing changes), else 0. Null stands for none.
  int SetDeviceOperations(std::unique_ptr<CDeviceOperations> operations);
  CDeviceOperations& DeviceOperations() const { return *deviceOps_; }
  // Sets the channel's waits; before StartThread (2 while a worker runs), else 0.
  int SetTiming(const TLinkTiming& timing);
  const TLinkTiming& Timing() const { return timing_; }
  // Replaces the worker's sleeps: a unit on a virtual clock lets its clock run
  // instead of the host waiting. Before StartThread (2 while a worker runs),
  // else 0; an empty function sleeps again.
  int SetPauseFunction(std::function<void(int ms)> pause);
  // The rate the head read takes a unit with the high-speed bit to, instead
  // of 115200 (0: 115200, as the units' bootloaders are built around). One
  // of the speed table's rates (3 for another, else 0); at any time, and
  // the next head read (every job begins with one) follows it.
  int SetLineRate(int baud);
  int LineRate() const { return chosenBaud_.load(std::memory_order_relaxed); }
  // The rate the host's side of the line runs at now (0 without a port).
  int CurrentBaud() const { return lineBaud_.load(std::memory_order_relaxed); }
  // With a chosen rate: one line saying which rate the link runs at and why,
  // renewed when that changes; `serial` counts the renewals (0: none yet).
  std::string RateNote(unsigned* serial = nullptr) const;
  // Sleeps of the worker; the pause between the attempts of an operation.
  // A worker asked to stop does not sleep any more.
  void Pause(int ms) const;
  void RetryPause() const;

  // ---- worker lifecycle (window thread) ----
  // 1 no port, 2 a worker runs already, 16 the thread could not be made, 0 started.
  int StartThread();
  // Takes `port` as portHandle first (when not null).
  int StartThread(std::unique_ptr<CSerialPort> port);
  // 0 when no worker runs or it ended, 1 when it did not end within 1250 ms.
  // Also ends a channel run on the calling thread.
  int StopThread();
  bool WorkerRunning() const { return threadHandle.joinable(); }
  // The worker's work without its thread: prepares the channel as StartThread
  // does (same results, 16 aside), after which the caller itself runs the
  // worker's passes (WorkerPass) and posts jobs; a blocking post runs passes
  // until its job ends. Deterministic, for a unit on a virtual clock.
  int StartOnCallingThread();
  // One pass of the worker: a connection attempt while not connected, the
  // idle link check while connected and idle, one job-engine pass while a
  // job is pending.
  void WorkerPass();

  // ---- what the front end reads and writes while a worker may run ----
  // Copies of what the worker last published.
  TDeviceHead HeadSnapshot() const;
  TMemoryTable MemoryTableSnapshot() const;
  int TableState() const;
  // The next connection reads the head again.
  void ForgetHead();
  // The note the next upload's Finish BOOT writes (128 bytes).
  void SetNoteToWrite(const uint8_t note[128]);
  void NoteToWrite(uint8_t note[128]) const;
  // The running step's text, as the operator sees it.
  std::string OperationText() const;
  // The port hung up or vanished (a pulled adapter): the worker has failed
  // the running job and ended by itself; only ClosePort helps now.
  bool PortLost() const { return portLost_.load(std::memory_order_acquire) != 0; }
  // How many times the unit was seen to start afresh (its supply dipped, or
  // another unit took its place on the cable) since the channel was made.
  int UnitRestarts() const { return unitRestarts_.load(std::memory_order_acquire); }
  // Bytes each way, repeated job steps and NACKs since the channel was made
  // (the production record keeps a job's share).
  TLineCounts LineCounts() const {
    return {lineBytesOut_.load(std::memory_order_relaxed), lineBytesIn_.load(std::memory_order_relaxed),
            lineRetries_.load(std::memory_order_relaxed), lineNacks_.load(std::memory_order_relaxed)};
  }

  // ---- request API (window thread) ----
  TPostResult PostReadHead();
  // `firmware`: a file on disk, or the included entry of a special updater.
  TPostResult PostUpload(const TFirmwareSource& firmware, const char* text);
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
  int GetProgress(int& total, int& step);

  // ---- frame protocol (worker thread; StopThread after the worker ended) ----
  static uint16_t FrameCrc(const uint8_t* bytes, int count);
  TFrameResult SendFrame(uint8_t what, int n, const uint8_t* data);
  TFrameResult ReceiveAck();
  TFrameResult ReceiveFrame();
  TFrameResult CheckAck(uint8_t b);
  TFrameResult SendCmd(uint8_t what);
  TFrameResult SendCmdByte(uint8_t what, uint8_t b);
  TFrameResult SendCmdWord(uint8_t what, uint32_t v);
  TFrameResult SendCmd24(uint8_t what, uint32_t v);
  TFrameResult SendCmd32(uint8_t what, uint32_t v);
  // These four: kDone or kOperationFailed.
  TFrameResult SetAddress(uint32_t address, uint8_t flags);
  TFrameResult ReadPage(uint32_t address, int count);
  TFrameResult WritePage(uint32_t address, uint32_t previousEnd, const uint8_t* data, int n);
  TFrameResult WriteAt(uint32_t address, const uint8_t* data, int n);
  TByteResult StoreByte(uint32_t address, uint8_t value);
  TByteResult LoadByte(uint32_t address, uint8_t& value);

  // ---- connection procedure (worker thread) ----
  void ConnectLink();
  // True when the unit answered the check byte.
  bool TryCon(int resync);
  void TestConnection();
  int ChangeSpeed(int code);
  // The head read's speed change: to 115200 for a unit with the high-speed
  // bit, or to the chosen rate (SetLineRate) with its confirmation and
  // fallback. A unit that answers at no rate after it ends the job.
  void FollowUnitRate(TUnitRate unit);
  TFrameResult RunTest(int argument);
  void ResetLinkState();
  // The unit started afresh during the running job (worker thread): no frame
  // goes out until the job has ended, so nothing is resumed against a unit
  // whose address and state were reset.
  bool RestartSeen() const { return restartSeen_; }
  // Hands the front end a copy of head and memoryTable (worker thread, or
  // while no worker runs).
  void PublishHead();
  // The front end sees a head read in progress as a head not read: its
  // timeout for jobs that do not reach their head read cannot run out then.
  void ShowHeadReadRunning();

  // ---- job engine (worker thread) ----
  // One pass for the pending job; see job_engine.cpp.
  void RunJobPass();
  // Ends the pending job with its result and texts (either may be null = empty).
  // A job that was broken off or abandoned meanwhile keeps what it has.
  void FinishJob(TJobResult result, const char* detail, const char* message);
  // Ends the pending job as broken off (-1) by a lost link.
  void BreakJob();

  // ================= fields =================
  std::unique_ptr<CSerialPort> portHandle;
  TPortSettings savedSettings;  // timeouts and line settings found when the worker started
  int readTimeout = -1;
  int portNumber = 0;
  char portPath[256] = {};  // set instead of portNumber when opened by path
  std::shared_ptr<CPortOpener> portOpener_;

  // Reply bookkeeping and the reply frame (WHAT, INDEX, DLEN, data contiguous,
  // so that the checksum runs over them in place).
  int rxWhat = 0;
  int rxIndex = 0;
  int rxLength = 0;
  uint8_t rxFrame[3 + 256] = {};
  uint8_t* const rxData = rxFrame + 3;
  uint8_t txFrame[2 + 256 + 2] = {};
  const uint8_t* replyData = rxFrame + 3;
  char traceText[kTextSize] = {};
  int expectedIndex = 0;
  int tunnelProbe = 0;
  // Exchanges since the last valid index whose answer was lost or garbled:
  // the unit may or may not have carried them out. The next valid index
  // settles it: of `unsureResolved` such exchanges it carried out
  // `unsureCarriedOut` (-1: not known).
  int unsureExchanges = 0;
  int unsureResolved = 0;
  int unsureCarriedOut = 0;

  TDeviceHead head;

  std::atomic<int> connected{0};
  std::atomic<int> connectedHow{CONNECTED_NOT};
  std::atomic<int> connectedBaud{0};  // the host's rate when the link was made
  int idlePolls = 0;
  std::thread threadHandle;
  std::atomic<int> stopRequest{0};

  THexFile image;  // memory image of the upload and download jobs

  std::atomic<int> jobPending{0};
  std::atomic<int> jobCode{0};
  std::atomic<int> phase{0};
  int retryCount = 0;
  // Where a repeated page step goes on: the page that failed and the
  // progress units done before it (-1: from the first page).
  int64_t resumeAddress = -1;
  int resumeUnits = 0;
  int verifyFailures = 0;
  int jobAddress = 0;
  int jobValue = 0;
  const uint8_t* jobData = nullptr;
  uint8_t directData[256] = {};  // the channel's copy of JOB_WRDIRECT's bytes
  uint8_t eeBuffer[kEeBufferSize] = {};
  int rangeStart = 0;
  int rangeLength = 0;
  std::atomic<int> phaseProgress{0};
  std::atomic<int> totalWeight{0};
  std::atomic<int> stepCount{0};
  std::atomic<int> stepWeight[kStepSlots] = {};
  std::atomic<int> stepEnd[kStepSlots] = {};
  std::atomic<TJobResult> jobResult{TJobResult::kDone};
  char resultDetail[kTextSize] = {};
  char resultMessage[kTextSize] = {};
  std::filesystem::path jobFileName;  // the download's and the EE transfers' file
  TFirmwareSource jobFirmware;        // what the upload writes
  std::optional<std::string> jobText;

  TMemoryTable memoryTable;
  // The front end's skip-verify option: an upload goes from "Uploading
  // firmware" straight to "LOCK processor".
  std::atomic<int> skipVerify{0};

 private:
  static int WorkerEntry(CZEKchan* chan);
  int WorkerLoop();
  // The chosen rate's switch and what it needs.
  void SwitchToChosenRate(int from);
  bool ConfirmRate();
  bool AdapterTakes(int baud, int from);
  void SetRateNote(const char* text);
  // Ends the job whose head read lost the unit in a rate change.
  bool EndAfterLostRate();
  // What StartThread and StartOnCallingThread share.
  int PrepareStart(std::unique_ptr<CSerialPort> port);
  // A worker thread runs, or the caller runs the passes.
  bool Started() const { return WorkerRunning() || onCallingThread_; }
  int ReopenPort(int baud);
  int OpenCurrent(int baud, char* name, size_t nameSize);
  TPostResult PostPrepare();
  void PostCommit(int code);
  TPostResult PostWait();
  void RunSpeedJob();
  void RunHeadRead();
  void RunJobSteps();
  void Transition();
  bool AtPhase(int p) const;
  bool StepSucceeded(TOpResult r, const char* failMessage, bool eeRead);
  void SetWeights(std::initializer_list<int> weights, int counted);
  bool LoadUploadImage();
  void RunUploadSteps();
  bool RunVerifyStep();
  void RunDownloadSteps();
  void FormatEeText(const char* verb);
  void SetOperationText(const char* text);
  bool ClampEeRange();
  void RunEeReadSteps();
  void StoreBinFile();
  bool LoadBinFile();
  void RunEeWriteSteps();
  void RunLoadJob();
  void RunDirectWriteJob();
  void RunTestJob();
  void CloseLink();
  bool AttemptNop(const char* logText, int how);
  void MarkConnected(const char* logText, int how);
  void ConnectAfterAnnounce(uint8_t first);
  void DrainInput();
  TFrameResult EnterTunnel();
  TFrameResult LeaveTunnel();
  void ChainHeadRead();
  void DropLateAnswers();
  void WaitLineQuiet();
  bool RepeatedAck(uint8_t b) const;
  // How many unsure exchanges lie between the expected index and `index`
  // (-1: not one of them).
  int StepsAhead(int index) const;
  void TakeIndex(int index, int carriedOut);

  std::unique_ptr<CDeviceOperations> deviceOps_;
  TLinkTiming timing_;
  std::atomic<int> chosenBaud_{0};
  std::atomic<int> lineBaud_{0};
  // The rate the adapter was last found to refuse (0: none), so that the
  // search for a unit does not ask it again.
  int refusedBaud_ = 0;
  int takenBaud_ = 0;
  // The rate the unit of this link refused (0: none).
  int unitRefusedBaud_ = 0;
  // The head read's rate change left the unit answering at no rate.
  bool rateLost_ = false;
  // A head read runs, and it has asked for the unit's speed change.
  std::string rateNote_;  // under shownMutex_
  unsigned rateNoteSerial_ = 0;
  // The exchange in progress took an index from its answer; its answer
  // was garbled (more bytes may follow); the next request waits for quiet.
  bool indexTaken_ = false;
  bool garbled_ = false;
  bool quietNeeded_ = false;
  // While a request waits for its answer: copies of the last ACK are skipped.
  bool skipRepeats_ = false;
  // The index of an ACK/NACK byte not believed yet (-1: none).
  int doubtedIndex_ = -1;
  std::function<void(int)> pause_;

  // Restarts of the unit: what a freshly started bootloader answers, the
  // check that tells it from a byte the line changed, and what follows.
  bool RestartSign(int index) const;
  bool RestartWatched() const;
  int ProbeIndex();
  // The host's side of the line to another rate, as the log shows it.
  void SwitchHostRate(int baud);
  bool ConfirmRestart();
  TFrameResult CheckForRestart(TFrameResult result);
  int DrainStrayBytes();
  void AfterRestart();
  TRestartTexts RestartTexts() const;
  // Ends the job whose step failed for good: with the step's own texts, or,
  // after a restart or with the port gone, with what really happened.
  void FailStep(TJobResult result, const char* detail, const char* message);
  bool EndsAtOnce() const { return restartSeen_ || portLost_.load(std::memory_order_relaxed) != 0; }
  void SleepFor(int ms) const;
  void NoteLostPort();
  bool restartSeen_ = false;
  // The index the link stood at when the exchange in progress began.
  int signBase_ = -1;
  // Signs noticed during the exchange in progress.
  bool announceSeen_ = false;
  bool restartIndexSeen_ = false;
  // Failed exchanges in a row, and whether the unit was already asked
  // whether it restarted since its last good answer.
  int failedRow_ = 0;
  bool probedSinceAnswer_ = false;
  // Index checks for restarts are off while the host itself makes a unit
  // start (the tunnel) or adopts whatever index a unit has.
  bool adopting_ = false;
  std::atomic<int> unitRestarts_{0};
  std::atomic<int64_t> lineBytesOut_{0}, lineBytesIn_{0}, lineRetries_{0}, lineNacks_{0};
  std::atomic<int> portLost_{0};
  // The read wait the port has now: long waits are read in slices, so that a
  // stop or a pulled cable never waits for a byte that cannot come.
  int portWait_ = -1;
  // Every post makes a new job; a pass of the worker that began with another
  // job (one abandoned meanwhile) may not end or report the new one.
  std::atomic<unsigned> jobSerial_{0};
  unsigned passJob_ = 0;
  bool PassStillOwnsJob() const { return jobSerial_.load(std::memory_order_acquire) == passJob_; }

  // Worker end signal, so that StopThread can wait with a limit.
  std::mutex endMutex_;
  std::condition_variable endSignal_;
  bool workerEnded_ = false;
  bool onCallingThread_ = false;
  int lastLoggedJob_ = 0;
  // Serialises the job's texts between the worker finishing a job and the
  // window breaking it off.
  std::mutex resultMutex_;
  // What the front end sees of the worker's fields, and what it hands over
  // at any time.
  mutable std::mutex shownMutex_;
  TDeviceHead shownHead_;
  TMemoryTable shownMemory_;
  char operationText_[64] = {};
  uint8_t noteToWrite_[128] = {};
};
