#pragma once
// The worker's side of a channel, in three parts with one job each: the port
// (link_port.h), the frames and commands on it (frame_link.h), and, here,
// keeping the link: finding the unit, following its rate, telling a restart
// from a byte the line changed, and the worker's passes, which hand every job
// that needs the unit's head to the job layer (job_hook.h). Only the worker
// thread touches it while it runs; its handle (CZEKchan) reaches it only
// while no worker runs, and otherwise meets the worker in the job exchange
// (job_exchange.h), the one place the two share.
//
// Tests of the frame protocol and the connection procedure drive a session of
// their own on the test's thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/comm_log.h"
#include "link/frame_link.h"
#include "link/frame_result.h"
#include "link/job_exchange.h"
#include "link/job_hook.h"
#include "link/job_result.h"
#include "link/link_clock.h"
#include "link/link_port.h"
#include "link/link_timing.h"
#include "link/serial_port.h"
#include "link/unit_link.h"
#include "link/zek_protocol.h"

class CPortOpener;

// What a job that a restart of the unit ended says: the operator's message
// and the line that explains it.
struct TRestartTexts {
  const char* message;
  const char* detail;
};

class CLinkSession : public CUnitLink, private IRestartJudge {
 public:
  // A session with an exchange of its own (tests of the frame protocol).
  explicit CLinkSession(std::unique_ptr<IJobHook> jobs = nullptr);
  // A channel's session: `exchange` outlives it.
  CLinkSession(CJobExchange& exchange, std::unique_ptr<IJobHook> jobs);
  ~CLinkSession();
  CLinkSession(const CLinkSession&) = delete;
  CLinkSession& operator=(const CLinkSession&) = delete;

  CJobExchange& Exchange() const { return exchange_; }

  // ---- set up while no worker runs ----
  // Opens COMn; 0, or 1 with the message "COM Open - port %s cann't be opened".
  int OpenPort(int n, int baud) { return port_.Open(n, baud); }
  // Opens a device path as it is (for --port /dev/...); same results.
  int OpenPortPath(const char* path, int baud) { return port_.OpenPath(path, baud); }
  // Which COM number opens what; null: real devices only.
  void SetPortOpener(std::shared_ptr<CPortOpener> opener) { port_.SetOpener(std::move(opener)); }
  // Abandons what was received and releases the port.
  void CloseLink() { port_.Close(); }
  bool HasPort() const { return port_.Has(); }
  // Null: a job layer that fails every job needing the unit's head.
  void SetJobHook(std::unique_ptr<IJobHook> jobs);
  IJobHook& JobHook() const { return *jobs_; }
  void SetTiming(const TLinkTiming& timing) { timing_ = timing; }
  const TLinkTiming& Timing() const { return timing_; }
  // Replaces the worker's sleeps: a unit on a virtual clock lets its clock run
  // instead of the host waiting; an empty function sleeps again.
  void SetPauseFunction(std::function<void(int ms)> pause) { clock_.SetPauseFunction(std::move(pause)); }
  // The clock the worker's total deadlines run on, in milliseconds (a unit
  // on a virtual clock hands its own); an empty function: the steady clock.
  void SetClockFunction(std::function<int64_t()> clock) { clock_.SetClockFunction(std::move(clock)); }
  int64_t NowMs() const { return clock_.NowMs(); }
  // This session's communication log; its lines name the port.
  CCommLog& Log() { return log_; }
  // Readies the session for its worker: `port` (when not null) becomes its
  // port. 1 without a port, else 0.
  int PrepareStart(std::unique_ptr<CSerialPort> port);
  // After the worker ended: leaves the unit's bootloader reset (and the
  // tunnel closed first), restores the port's settings and forgets the link.
  void WindDown();

  // ---- the parts: the port, and the frames and commands on it ----
  CLinkPort& Port() { return port_; }
  CFrameLink& Frames() { return frames_; }
  // The chosen rate (the front end's, through the exchange); 0: 115200.
  int LineRate() const { return exchange_.ChosenBaud(); }
  // The rate the host's side of the line runs at now (0 without a port).
  int CurrentBaud() const { return exchange_.LineBaud(); }
  // Sleeps of the worker; a worker asked to stop does not sleep any more.
  void Pause(int ms) const { clock_.Pause(ms); }
  bool StopRequested() const { return exchange_.StopRequested(); }
  bool PortLost() const { return exchange_.PortLost(); }
  bool Connected() const { return exchange_.Connected(); }

  // ---- the worker ----
  // Runs passes until a stop is asked or the port is lost.
  void WorkerLoop();
  // One pass: a connection attempt while not connected, the idle link check
  // while connected and idle, one job-engine pass while a job is pending.
  void WorkerPass();

  // ---- connection procedure ----
  void ConnectLink();
  // True when the unit answered the check byte.
  bool TryCon(int resync);
  void TestConnection();
  int ChangeSpeed(int code);
  // The head read's speed change: to 115200 for a unit with the high-speed
  // bit, or to the chosen rate with its confirmation and fallback. A unit
  // that answers at no rate after it ends the job.
  void FollowUnitRate(TUnitRate unit);
  TFrameResult RunTest(int argument);
  void ResetLinkState();
  // The unit started afresh during the running job: no frame goes out until
  // the job has ended, so nothing is resumed against a unit whose address
  // and state were reset.
  bool RestartSeen() const override { return restartSeen_; }
  // Hands the front end a copy of the head and memory table the job layer holds.
  void PublishHead() { jobs_->PublishHead(); }
  // The front end sees a head read in progress as a head not read: its
  // timeout for jobs that do not reach their head read cannot run out then.
  void ShowHeadReadRunning();
  // A relay to the unit behind this one is open (the head read found it).
  void SetRelayOpen(bool open) { relayOpen_ = open; }
  // Ends the job whose head read lost the unit in a rate change; false when it did not.
  bool EndAfterLostRate();

  // ---- the job's pass ----
  // One pass for the pending job; see job_engine.cpp.
  void RunJobPass();
  // Ends the pending job with its result and texts (either may be null = empty).
  // A job that was broken off or abandoned meanwhile keeps what it has.
  void FinishJob(TJobResult result, const char* detail, const char* message);
  // Ends the pending job as broken off (-1) by a lost link.
  void BreakJob();
  int Phase() const { return exchange_.Phase(); }
  void SetPhase(int p) { exchange_.SetPhase(p); }
  void SetPhaseProgress(int units) { exchange_.SetPhaseProgress(units); }
  int PhaseProgress() const { return exchange_.PhaseProgress(); }
  int JobCode() const { return exchange_.JobCode(); }
  // The running job's value argument (the speed change's rate code).
  int JobValue() const { return jobValue; }
  bool JobPending() const { return exchange_.Pending(); }
  // The front end gave this pass's job up meanwhile (and may have posted another).
  bool PassStillOwnsJob() const { return exchange_.Serial() == passJob_; }
  // A restart of the unit or a lost port: a step has failed whatever its
  // operation made of the exchanges it could not make.
  bool EndsAtOnce() const { return restartSeen_ || PortLost(); }
  // Ends the job whose step failed for good: with the step's own texts, or,
  // after a restart or with the port gone, with what really happened.
  void FailStep(TJobResult result, const char* detail, const char* message);
  void SetOperationText(const char* text) { exchange_.SetOperationText(text); }
  // Why the last step failed, as the frame layer and the device steps set it.
  const char* Trace() const { return frames_.Trace(); }

  // ---- what the device layer sees of the session (CUnitLink) ----
  TFrameResult SendData(uint8_t what, int n, const uint8_t* data) override;
  TUnitAnswer Answer() const override;
  bool CheckLink(int resync) override;
  bool AnsweredTwice(uint8_t what, uint8_t value) override;
  TFrameResult SetUnitAddress(uint32_t address, uint8_t flags) override;
  TFrameResult ReadUnitPage(uint32_t address, int count) override;
  TFrameResult WriteUnitPage(uint32_t address, uint32_t previousEnd, const uint8_t* data, int n) override;
  TFrameResult WriteUnitBytes(uint32_t address, const uint8_t* data, int n) override;
  TByteResult StoreUnitByte(uint32_t address, uint8_t value) override;
  TByteResult LoadUnitByte(uint32_t address, uint8_t& value) override;
  void SetFrameShape(const TFrameShape& shape) override;
  void SetReplyWait(int ms) override;
  void Wait(int ms) const override;
  void FollowRate(TUnitRate unit) override;
  bool TakeAnswerDoubt() override;
  void SetTrace(const char* text) override;

 private:
  friend class CSessionAccess;  // tests look inside (tests/support/session_access.h)

  // The pass works for the job posted last, with a copy of its arguments
  // taken when it is new.
  void TakePostedJob();
  // The chosen rate's switch and what it needs.
  void SwitchToChosenRate(int from);
  bool ConfirmRate();
  bool AdapterTakes(int baud, int from);
  void FallBackToHighRate(int from, const char* why);
  bool HostFollowed(int baud);
  void SetRateNote(const char* text);
  void RunSpeedJob();
  void RunLoadJob();
  void RunTestJob();
  bool AttemptNop(const char* logText, int how);
  void MarkConnected(const char* logText, int how);
  void ConnectAfterAnnounce(uint8_t first);
  TFrameResult EnterTunnel();
  TFrameResult LeaveTunnel();
  void ChainHeadRead();
  void DropLateAnswers();
  bool RaisedRate() const { return port_.Has() && port_.Baud() != kAnnounceBaud; }

  // Restarts of the unit: the check that tells one from a byte the line
  // changed, and what follows (unit_restart.cpp).
  bool RestartWatched() const override;
  TFrameResult CheckForRestart(TFrameResult result) override;
  // The host's side of the line to another rate, as the log shows it.
  void SwitchHostRate(int baud);
  // `lineQuiet`: the exchange before got no byte, so the line needs no
  // waiting out first.
  bool ConfirmRestart(bool lineQuiet = false);
  void AfterRestart();
  TRestartTexts RestartTexts() const;

  // Declared in the order they are made: the parts use what comes before them.
  std::unique_ptr<CJobExchange> ownExchange_;
  CJobExchange& exchange_;
  TLinkTiming timing_;
  CCommLog log_;
  CLinkClock clock_{exchange_};
  CLinkPort port_{exchange_, log_};
  CFrameLink frames_{port_, clock_, exchange_, log_, timing_, *this};
  std::unique_ptr<IJobHook> jobs_;

  int idlePolls = 0;
  // A relay to the unit behind this one is open.
  bool relayOpen_ = false;
  // What the link's own jobs (LD, ST, the speed change, the test) take of
  // the running job's arguments; the job layer keeps the rest.
  int jobAddress = 0;
  int jobValue = 0;
  // The rate the adapter was last found to refuse (0: none), so that the
  // search for a unit does not ask it again.
  int refusedBaud_ = 0;
  int takenBaud_ = 0;
  // The rate the unit of this link refused (0: none).
  int unitRefusedBaud_ = 0;
  // The head read's rate change left the unit answering at no rate.
  bool rateLost_ = false;
  bool restartSeen_ = false;
  // Failed exchanges in a row, and whether the unit was already asked
  // whether it restarted since its last good answer.
  int failedRow_ = 0;
  bool probedSinceAnswer_ = false;
  // Index checks for restarts are off while the host itself makes a unit
  // start (the tunnel) or adopts whatever index a unit has.
  bool adopting_ = false;
  // The job this session holds the arguments of, and the job the running
  // pass works for: a pass that began with another job (one abandoned
  // meanwhile) may not end or report the new one.
  unsigned takenJob_ = 0;
  unsigned passJob_ = 0;
  int lastLoggedJob_ = 0;
};
