#pragma once
// One connection to a unit for the verbs that talk to it: open the port (n,
// COMn or a device path), start the worker, wait for the unit's bootloader,
// read its head as the window does after every connection, run one job and
// follow it with a progress bar (or JSON lines) until it ends. Ctrl-C (and a
// hang-up or a closed output) stops the
// worker cleanly; the running job then ends as broken off.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli_args.h"
#include "cli/cli_exit.h"
#include "archive/core_context.h"
#include "archive/job_recorder.h"
#include "archive/record_text.h"
#include "cli/unit_console.h"
#include "link/comm_log.h"
#include "link/zek_chan.h"
#include "presenter/session_flow.h"

// The options every such verb takes besides its own.
extern const std::vector<std::string> kSessionValued;  // port, timeout, speed
extern const std::vector<std::string> kSessionFlags;   // log, json

struct TSessionOptions {
  std::string port;                // the port of this session
  std::vector<std::string> ports;  // every --port given, in order (a run over several ports)
  long long timeoutS = 30;
  int lineRate = 0;  // --speed or RIZAVAZI_SPEED; 0: as the units are built around
  bool log = false;
  bool json = false;
  // What main built: which COM number opens what, and the communication log
  // every port of the run writes to (null: real devices only, no log).
  CCoreContext* context = nullptr;
};

// Takes --port (one or more), --timeout, --speed (or RIZAVAZI_SPEED), --log and --json from parsed
// arguments; false with `error` set when --port is missing or a value is wrong.
bool ReadSessionOptions(const TCliArgs& args, TSessionOptions& options, std::string& error);
// Hands the options main's context, before they are read: reading --log (or
// RIZAVAZI_LOG=1) then makes the context's log file.
void UseContext(TSessionOptions& options, CCoreContext& core);

// Parses a unit verb's arguments (its own options plus the session's);
// Done, or Usage after the problem and `usage` have been printed.
TExitCode ParseSessionArgs(int argc, char** argv, const char* verb, const char* usage, std::vector<std::string> valued,
                           std::vector<std::string> flags, TCliArgs& args, TSessionOptions& options);

// Prints a usage problem of `verb` (and with `json` a line
// {"event":"usage","job":VERB,"message":PROBLEM} on stdout); returns Usage.
TExitCode SessionUsage(const char* verb, const char* usage, const std::string& problem, bool json = false);


// A text from the unit (its note) for a terminal or text output: control
// bytes and bytes that are not UTF-8 become \xNN, so that nothing the unit
// holds can change colours or forge lines.
std::string TerminalText(const std::string& text);

// The console of a verb that runs on one port: stdout, stderr, and stdin for
// questions when it is a terminal.
std::unique_ptr<IUnitConsole> TerminalConsole();

// The session's order (the head read once the link is made, the job followed
// to its end) is the session flow's, stepped between the waits; the verb
// posts its one job itself.
class CCliSession : private ISessionView {
 public:
  // With the whole terminal to itself.
  CCliSession(const TSessionOptions& options, const char* job);
  // Speaking through `console` (one port's view of a run over several); the
  // console must outlive the session.
  CCliSession(const TSessionOptions& options, const char* job, IUnitConsole& console);
  ~CCliSession();
  CCliSession(const CCliSession&) = delete;
  CCliSession& operator=(const CCliSession&) = delete;

  // Opens the port, starts the worker, asks for the unit to be powered and
  // waits for its bootloader. Done, or NoConnection after the reason has been
  // printed.
  TExitCode OpenLink();

  // OpenLink, then reads the head as the window does after every connection.
  // Done, or the exit code after the reason has been printed.
  TExitCode Connect();

  // After OpenLink: the flow posts the head read the new link needs; it is
  // followed to its end like any job, and its jobResult returned.
  TJobResult ReadHead();

  // Posts with `post` through the flow, follows the job to its end and
  // returns its jobResult; kBrokenOff when it could not be posted or was
  // broken off (Ctrl-C, SIGHUP, SIGPIPE).
  TJobResult RunJob(const std::function<TPostResult(CZEKchan&)>& post);

  // What a verb does at the end of its job, with the job's result.
  using TJobEnd = std::function<void(TJobResult)>;
  // Follows the job the flow posted (`posted`: what its post answered) to its
  // end and hands its result to `atEnd` at the flow's JobEnded turn, once the
  // progress line has ended. A job that was not posted ends at once, as
  // broken off; so does a job that Ctrl-C or --timeout broke off, which the
  // channel forgets with its worker.
  void AwaitJob(TPostResult posted, TJobEnd atEnd);

  // Prints the outcome of a job (the success text, or the result message and
  // detail; a JSON line with --json) and returns the exit code. It
  // ends the job's row of the record.
  TExitCode Report(TJobResult jobResult, const char* successText);

  // A failure the CLI found itself (not the job): the next Report tells
  // `message` and `detail` instead of the job's own texts.
  void SetOutcome(const std::string& message, const std::string& detail) { outcome_ = TOutcome{message, detail}; }

  // A check refused the job (or a question was answered no): the text on
  // stderr, then `advice` (what the refusal means and what to do) when there
  // is one; or {"event":"refused",...} with --json. Returns Refused.
  TExitCode Refuse(const char* text, const std::string& question = "", const std::string& advice = "");

  // A local file the job needs is missing or unusable: printed as the job
  // would report it (`message`, then `detail`), and Failed. Found after the
  // unit's head read (AUTO's choice), the planned row is kept as failed.
  TExitCode FailLocally(const char* message, const std::string& detail);

  // The verb's arguments do not suit this unit (found after its head read,
  // before anything was sent to it). Returns Usage.
  TExitCode Usage(const std::string& problem);

  // The production record: the next job this session runs is kept as
  // `start` (its job and file; the port is the session's). The row begins
  // when the job is posted and ends with its Report; a Refuse before it
  // keeps a "refused" row; a row still open when the session closes (info
  // reports no job) ends with the channel's result and the last word. A
  // record that cannot be written says so once on stderr and changes
  // nothing else.
  void RecordJob(TJobStart start);

  // Stops the worker and releases the port; 0, or 1 when the worker hung.
  int Close();

  // With --json: no step lines, only what the verb prints (one object).
  void QuietSteps() { jsonSteps_ = false; }

  CZEKchan& Chan() { return *chan_; }
  // The session's order; the upload's checks and post go through it.
  CSessionFlow& Flow() { return flow_; }
  IUnitConsole& Console() { return *console_; }
  const std::string& Port() const { return options_.port; }
  bool Json() const { return options_.json; }
  // The last word of the session: the success text, the failure message, the
  // refusal or the usage problem last reported.
  const std::string& LastWord() const { return lastWord_; }
  // For a verb whose success has no report of its own (info: the status line).
  void SetLastWord(const std::string& text) { lastWord_ = text; }
  // Ctrl-C was pressed, the terminal hung up or the output was closed.
  static bool Interrupted();

 private:
  CCliSession(const TSessionOptions& options, const char* job, std::unique_ptr<IUnitConsole> console);
  // ---- the session flow's turns (ISessionView) ----
  // The port's loss and the unit's restart are told by Report, with the job
  // they belong to.
  void PortLost() override {}
  void UnitRestarted() override {}
  // The job planned for the record begins its row.
  void PostingJob() override { BeginPlannedRecord(); }
  // The followed job's end goes to the verb (AwaitJob); a run on one job
  // reads no head after it.
  bool JobEnded(int) override;
  void FollowJob() override { ShowProgress(false); }
  void HeadReadPosted(TPostResult posted) override { headReadPost_ = posted; }
  void ServeRequests() override {}
  void HeadReadTimedOut() override {}
  void Idle() override {}
  // The job planned for the record begins its row (before its post, or
  // before the flow posts the head read).
  void BeginPlannedRecord();
  // The post did not take: the job is reported as broken off.
  TJobResult NotPosted(TPostResult posted);
  void ShowProgress(bool final);
  TJobResult WaitForJob();
  // Waits for the link to the unit, out of what is left of --timeout (the
  // first connection and every reconnection share it). True when connected.
  bool WaitForUnit();
  // The port hung up: the failure texts name it.
  void SayPortLost();
  void SayRateNote();

  TSessionOptions options_;
  std::string job_;
  std::unique_ptr<IUnitConsole> ownConsole_;
  IUnitConsole* console_;
  std::unique_ptr<CZEKchan> chan_;
  CChannelSessionLink flowLink_{*chan_};
  CSessionFlow flow_{flowLink_, *this, TFlowRules{std::nullopt, true}};
  std::optional<TPostResult> headReadPost_;  // how the flow's head read was posted
  TJobEnd atJobEnd_;                         // the followed job's, until its end is told
  bool jsonSteps_ = true;
  std::string lastStep_;
  std::string lastWord_;
  struct TOutcome {
    std::string message, detail;
  };
  std::optional<TOutcome> outcome_;
  unsigned rateNoteShown_ = 0;
  std::chrono::steady_clock::duration unitWaitLeft_{};
  void WarnOfRecord();
  void SendRecordRows();
  std::optional<TJobStart> recordPlanned_;
  std::unique_ptr<CJobRecord> record_;
  std::unique_ptr<CJobRecorder> recorder_;
};
