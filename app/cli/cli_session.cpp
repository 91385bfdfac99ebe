#include "cli/cli_session.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "archive/record_sender.h"
#include "archive/record_server_place.h"
#include "cli/cli_reasons.h"
#include "device/head_texts.h"
#include "host/com_ports.h"
#include "job/job_runner.h"
#include "link/comm_log.h"
#include "link/line_rate.h"
#include "presenter/operator_texts.h"
#include "rizavazi_version.h"

const std::vector<std::string> kSessionValued = {"port", "timeout", "speed"};
const std::vector<std::string> kSessionFlags = {"log", "json"};
const char kCommLogFile[] = "log.log";  // where the communication log writes, in the current directory

namespace {

constexpr int kTickMs = 50;  // the window's poll period; the progress bar is drawn as often
constexpr int kJsonTickMs = 2;  // JSON lines follow every step, however short

std::string NoAnswerText(long long timeoutS) {
  return "no bootloader answered within " + std::to_string(timeoutS) + " s";
}

// The signal that asked the running job to stop; 0 while none has.
std::atomic<int> gInterruptSignal{0};

void OnInterrupt(int signal) {
  int none = 0;
  if (gInterruptSignal.compare_exchange_strong(none, signal)) return;
  // A second Ctrl-C while the worker does not stop ends the program at once.
  // A closed output raises SIGPIPE at every write, which must not.
  if (signal == SIGINT || signal == SIGTERM) _exit(static_cast<int>(TExitCode::Failed));
}

// Ctrl-C, a terminal that hangs up and an output that is closed (piped into
// `head`) all break the job off through the channel, so that the unit is not
// left half-programmed without a word; the default actions would kill the
// program on the spot.
void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signal, &action, nullptr);
}

const char* SignalCause(int signal) {
  switch (signal) {
    case SIGHUP: return "SIGHUP (the terminal hung up)";
    case SIGPIPE: return "SIGPIPE (the output was closed)";
    case SIGTERM: return "SIGTERM";
    default: return "Ctrl-C";
  }
}

}  // namespace

bool ReadSessionOptions(const TCliArgs& args, TSessionOptions& options, std::string& error) {
  options.ports.clear();
  std::vector<std::string> names;  // each port once, however it is written
  for (const auto& [name, value] : args.options) {
    if (name != "port") continue;
    TPortName port;
    if (!CanonicalPortName(value, port)) {
      error = "'" + value + "' is neither a COM number nor a device path: COM numbers are 1.." +
              std::to_string(kComPortMax);
      return false;
    }
    if (const auto twice = std::find(names.begin(), names.end(), port.name); twice != names.end()) {
      const std::string& first = options.ports[static_cast<size_t>(twice - names.begin())];
      error = first == value ? "port " + value + " is given twice"
                             : "port " + value + " is given twice (as " + first + " too)";
      return false;
    }
    names.push_back(port.name);
    options.ports.push_back(value);
  }
  if (options.ports.empty()) {
    error = "--port is needed (n, COMn or a device path)";
    return false;
  }
  options.port = options.ports.front();
  if (const auto t = args.Value("timeout")) {
    const auto n = ParseNumber(*t);
    if (!n || *n <= 0 || *n > 86400) {
      error = "bad timeout '" + *t + "' (seconds, 1..86400)";
      return false;
    }
    options.timeoutS = *n;
  }
  // The option before the environment: a script's own choice wins.
  std::optional<std::string> speed = args.Value("speed");
  if (!speed)
    if (const char* env = std::getenv("RIZAVAZI_SPEED"); env && *env) speed = std::string(env);
  if (speed && !ParseLineRate(*speed, options.lineRate, error)) {
    if (!args.Has("speed")) error = "RIZAVAZI_SPEED: " + error;
    return false;
  }
  options.log = args.Has("log");
  options.json = args.Has("json");
  // The log would otherwise fail silently once the unit is powered, and the
  // job run without the record it was asked for.
  if (options.log) {
    if (const std::string reason = OutputFileReason(kCommLogFile); !reason.empty()) {
      error = "--log: the communication log cannot be written: " + reason;
      return false;
    }
  }
  // The environment asks for the log in every run, whatever the directory:
  // where it cannot be written the run says so once and goes on without it.
  bool wanted = options.log;
  if (!wanted && CommLogWantedByEnvironment()) {
    if (const std::string reason = OutputFileReason(kCommLogFile); !reason.empty()) {
      static bool said = false;
      if (!said)
        std::fprintf(stderr, "rizavazi-cli: RIZAVAZI_LOG=1: the communication log cannot be written: %s; the run goes "
                             "on without it\n", reason.c_str());
      said = true;
    } else {
      wanted = true;
    }
  }
  // Every port of the run writes into the context's one file.
  if (wanted && options.context) {
    if (!options.context->commLog) options.context->commLog = std::make_shared<CCommLogFile>(kCommLogFile);
  }
  return true;
}

void UseContext(TSessionOptions& options, CCoreContext& core) { options.context = &core; }

TExitCode SessionUsage(const char* verb, const char* usage, const std::string& problem, bool json) {
  std::fprintf(stderr, "rizavazi-cli %s: %s\nusage: %s\n", verb, problem.c_str(), usage);
  if (json) {
    std::printf("{\"event\":\"usage\",\"job\":%s,\"message\":%s}\n", JsonString(verb).c_str(),
                JsonString(problem).c_str());
    std::fflush(stdout);
  }
  return TExitCode::Usage;
}

TExitCode ParseSessionArgs(int argc, char** argv, const char* verb, const char* usage, std::vector<std::string> valued,
                           std::vector<std::string> flags, TCliArgs& args, TSessionOptions& options) {
  valued.insert(valued.end(), kSessionValued.begin(), kSessionValued.end());
  flags.insert(flags.end(), kSessionFlags.begin(), kSessionFlags.end());
  args = ParseCliArgs(argc, argv, valued, flags);
  if (!args.error.empty()) return SessionUsage(verb, usage, args.error);
  std::string error;
  if (!ReadSessionOptions(args, options, error)) return SessionUsage(verb, usage, error, args.Has("json"));
  return TExitCode::Done;
}

std::string TerminalText(const std::string& text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = bytes[i];
    const size_t n = c < 0x80 ? 1 : Utf8SequenceLength(bytes + i, text.size() - i);
    // C0 controls, DEL, the C1 controls U+0080..U+009F and bytes that are not
    // UTF-8 (a lone 0x9B is a CSI to an 8-bit terminal) are shown, not obeyed.
    const bool control = c < 0x20 || c == 0x7F || n == 0 || (n == 2 && c == 0xC2 && bytes[i + 1] < 0xA0);
    if (!control) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    char escaped[8];
    const size_t shown = n == 0 ? 1 : n;
    for (size_t k = 0; k < shown; ++k) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", bytes[i + k]);
      out += escaped;
    }
    i += shown;
  }
  return out;
}

std::unique_ptr<IUnitConsole> TerminalConsole() {
  return std::make_unique<CTerminalConsole>(stdout, stderr, isatty(STDIN_FILENO) ? stdin : nullptr,
                                            isatty(STDERR_FILENO));
}

CCliSession::CCliSession(const TSessionOptions& options, const char* job)
    : CCliSession(options, job, TerminalConsole()) {}

CCliSession::CCliSession(const TSessionOptions& options, const char* job, std::unique_ptr<IUnitConsole> console)
    : options_(options),
      job_(job),
      ownConsole_(std::move(console)),
      console_(ownConsole_.get()),
      chan_(std::make_unique<CZEKchan>(MakeJobRunner())) {}

CCliSession::CCliSession(const TSessionOptions& options, const char* job, IUnitConsole& console)
    : options_(options), job_(job), console_(&console), chan_(std::make_unique<CZEKchan>(MakeJobRunner())) {}

CCliSession::~CCliSession() {
  Close();
  SendRecordRows();
}

bool CCliSession::Interrupted() { return gInterruptSignal.load() != 0; }

TExitCode CCliSession::OpenLink() {
  CatchInterrupt();
  char path[256] = {};
  const int number = ParsePortName(options_.port.c_str(), path, sizeof path);
  if (options_.context) {
    chan_->SetCommLog(options_.context->commLog);
    chan_->SetPortOpener(options_.context->ports);
  }
  const int opened = number > 0 ? chan_->OpenPort(number, 57600) : chan_->OpenPortPath(path, 57600);
  if (opened != 0) {
    if (number > 0 && ComPortPath(number, path, sizeof path) != 0) path[0] = 0;
    const std::string reason = path[0] ? PortOpenReason(path) : "COM" + std::to_string(number) + ": no such device";
    SetOutcome(chan_->ResultMessage(), reason);
    Report(TJobResult::kBrokenOff, nullptr);
    return TExitCode::NoConnection;
  }
  chan_->SetLineRate(options_.lineRate);
  if (chan_->StartThread() != 0) {
    chan_->ClosePort();
    SetOutcome(operator_text::kWorkerNotStarted, chan_->ResultDetail());
    Report(TJobResult::kBrokenOff, nullptr);
    return TExitCode::NoConnection;
  }
  console_->Say(true, "Power off/on the ignition !");
  unitWaitLeft_ = std::chrono::seconds(options_.timeoutS);
  if (!WaitForUnit()) {
    if (chan_->PortLost()) {
      SayPortLost();
      Close();
      Report(TJobResult::kBrokenOff, nullptr);
      return TExitCode::NoConnection;
    }
    Close();
    if (Interrupted()) {
      // The operator stopped the job; no unit was found wanting.
      console_->Say(true, "rizavazi-cli " + job_ + ": stopped by " + SignalCause(gInterruptSignal.load()) +
                              " while waiting for the unit; the job was broken off");
      SetOutcome("", "Running process broken");
      Report(TJobResult::kBrokenOff, nullptr);
      return TExitCode::Failed;
    }
    SetOutcome(NoAnswerText(options_.timeoutS), "");
    Report(TJobResult::kBrokenOff, nullptr);
    return TExitCode::NoConnection;
  }
  // For info the head read is the job itself; its row ends when the
  // session closes, with the status line shown.
  if (job_ == "info") RecordJob({"head-read"});
  return TExitCode::Done;
}

TExitCode CCliSession::Connect() {
  if (const TExitCode r = OpenLink(); r != TExitCode::Done) return r;
  const TJobResult head = ReadHead();
  if (head != TJobResult::kDone) return Report(head, nullptr);
  // A unit seen for the first time keeps its own note unless the verb says otherwise.
  chan_->SetNoteToWrite(chan_->HeadSnapshot().noteText);
  return TExitCode::Done;
}

void CCliSession::BeginPlannedRecord() {
  lastStep_.clear();
  if (recordPlanned_ && recorder_ && !recorder_->Open()) {
    recorder_->Begin(*recordPlanned_, chan_->HeadSnapshot(), chan_->LineCounts());
    recordPlanned_.reset();
    WarnOfRecord();
  }
}

TJobResult CCliSession::NotPosted(TPostResult posted) {
  SetOutcome("the job could not be posted (" + std::to_string(ResultNumber(posted)) + ")", "");
  return TJobResult::kBrokenOff;
}

TJobResult CCliSession::RunJob(const std::function<TPostResult(CZEKchan&)>& post) {
  TJobResult result = TJobResult::kBrokenOff;
  AwaitJob(flow_.PostJob([&] { return post(*chan_); }), [&](TJobResult ended) { result = ended; });
  return result;
}

void CCliSession::AwaitJob(TPostResult posted, TJobEnd atEnd) {
  // A blocking job that failed, and one whose post saw the link drop (its
  // job still runs), end in the wait below like any other job.
  if (posted == TPostResult::kBusy || posted == TPostResult::kNoWorker) return atEnd(NotPosted(posted));
  atJobEnd_ = std::move(atEnd);
  const TJobResult result = WaitForJob();
  // A step within the wait may have told it already (it ended as the link
  // dropped).
  flow_.ReportEndedJob();
  if (atJobEnd_) std::exchange(atJobEnd_, nullptr)(result);
}

bool CCliSession::JobEnded(int) {
  if (!atJobEnd_) return false;
  // Told within a step of the wait, the end comes after the progress line as well.
  ShowProgress(true);
  SayRateNote();
  std::exchange(atJobEnd_, nullptr)(chan_->JobResult());
  return false;
}

TJobResult CCliSession::ReadHead() {
  BeginPlannedRecord();
  headReadPost_.reset();
  // The link made by OpenLink may drop again before the step: the flow posts
  // the head read once it is made, within what is left of --timeout.
  while (!headReadPost_) {
    flow_.Step();
    if (!headReadPost_ && !WaitForUnit()) {
      SetOutcome(Interrupted() ? "Running process broken" : NoAnswerText(options_.timeoutS), "");
      return TJobResult::kBrokenOff;
    }
  }
  TJobResult result = TJobResult::kBrokenOff;
  AwaitJob(*headReadPost_, [&](TJobResult ended) { result = ended; });
  return result;
}

bool CCliSession::WaitForUnit() {
  using Clock = std::chrono::steady_clock;
  // The wait wakes when the link is made; its slices only let a signal
  // that asks to stop be seen.
  while (!chan_->Connected() && !Interrupted() && !chan_->PortLost() && unitWaitLeft_ > Clock::duration::zero()) {
    const auto before = Clock::now();
    chan_->WaitForLink(std::chrono::milliseconds(10));
    unitWaitLeft_ -= Clock::now() - before;
  }
  return chan_->Connected();
}

void CCliSession::SayPortLost() {
  SetOutcome("COM port dismounted", "the port " + options_.port.substr(0, 200) + " hung up or vanished");
}

TJobResult CCliSession::WaitForJob() {
  while (chan_->JobPending()) {
    // A job waits while the link is down (the unit restarted, or stopped
    // answering); the wait for the unit is bounded by --timeout like the
    // first connection, never longer.
    if (!chan_->Connected() && !chan_->PortLost() && !Interrupted() && !WaitForUnit() && chan_->JobPending() &&
        !Interrupted() && !chan_->PortLost()) {
      chan_->StopThread();  // the job is marked broken off
      SetOutcome(NoAnswerText(options_.timeoutS), chan_->ResultDetail());
      break;
    }
    if (Interrupted()) {
      chan_->StopThread();  // the job is marked broken off
      // On stderr as well: stdout may be the pipe that was closed.
      console_->Say(true, "rizavazi-cli " + job_ + ": stopped by " + SignalCause(gInterruptSignal.load()) +
                              "; the job was broken off");
      break;
    }
    flow_.Step();  // shows the progress
    // Woken by the job's end; the tick only paces the progress line.
    chan_->WaitForJobEnd(std::chrono::milliseconds(options_.json ? kJsonTickMs : kTickMs));
  }
  ShowProgress(true);
  SayRateNote();
  return chan_->JobResult();
}

// Once for each new note: which rate the link runs at, and why.
void CCliSession::SayRateNote() {
  unsigned serial = 0;
  const std::string note = chan_->RateNote(&serial);
  if (serial == rateNoteShown_ || note.empty()) return;
  rateNoteShown_ = serial;
  if (options_.json)
    console_->Event("\"event\":\"rate\",\"job\":" + JsonString(job_) + ",\"baud\":" +
                    std::to_string(chan_->CurrentBaud()) + ",\"text\":" + JsonString(note));
  else
    console_->Say(false, note);
}

void CCliSession::ShowProgress(bool final) {
  int total = 0, step = 0;
  // Until the worker takes the job up, operationText is still the idle one's.
  const bool running = chan_->GetProgress(total, step) == 0 && chan_->JobPhase() > 0;
  const std::string stepText = running ? chan_->OperationText() : "";
  if (options_.json) {
    if (jsonSteps_ && running && !stepText.empty() && stepText != lastStep_) {
      char numbers[64];
      std::snprintf(numbers, sizeof numbers, ",\"total\":%i,\"step\":%i", total, step);
      console_->Event("\"event\":\"step\",\"job\":" + JsonString(job_) + ",\"text\":" + JsonString(stepText) + numbers);
    }
    if (running) lastStep_ = stepText;
    return;
  }
  if (final)
    console_->EndProgress();
  else if (running)
    console_->Progress(total, step, stepText);
}

TExitCode CCliSession::Report(TJobResult jobResult, const char* successText) {
  const bool ok = jobResult == TJobResult::kDone;
  // A failure the CLI found itself speaks for the job; the channel's texts
  // are the job's own.
  const std::optional<TOutcome> own = std::exchange(outcome_, std::nullopt);
  const std::string message = ok ? (successText ? successText : "") : own ? own->message : chan_->ResultMessage();
  std::string detail = ok ? "" : own ? own->detail : chan_->ResultDetail();
  // The channel knows only that its port hung up; the operator needs to know which.
  if (!ok && chan_->PortLost() && detail == "COM port dismounted") detail += " (" + options_.port + ")";
  if (recorder_ && recorder_->Open()) {
    recorder_->End(RecordResultOf(jobResult), message, detail, chan_->HeadSnapshot(), chan_->LineCounts());
    WarnOfRecord();
  }
  lastWord_ = message.empty() ? detail : message;
  if (options_.json) {
    console_->Event("\"event\":\"result\",\"job\":" + JsonString(job_) +
                    ",\"result\":" + std::to_string(ResultNumber(jobResult)) + ",\"message\":" + JsonString(message) +
                    ",\"detail\":" + JsonString(detail));
  } else if (ok) {
    if (!message.empty()) console_->Say(false, message);
  } else {
    if (!message.empty()) console_->Say(true, message);
    if (!detail.empty() && detail != message) console_->Say(true, detail);
  }
  return ok ? TExitCode::Done : TExitCode::Failed;
}

TExitCode CCliSession::Refuse(const char* text, const std::string& question, const std::string& advice) {
  // Ctrl-C at a question is no answer: the job was broken off.
  if (Interrupted()) {
    SetOutcome("Running process broken", std::string("stopped by ") + SignalCause(gInterruptSignal.load()) +
                                              " at the question: " + (question.empty() ? text : question));
    if (recordPlanned_ && recorder_ && !recorder_->Open()) {
      recorder_->Begin(*recordPlanned_, chan_->HeadSnapshot(), chan_->LineCounts());
      recordPlanned_.reset();
    }
    return Report(TJobResult::kBrokenOff, nullptr);
  }
  lastWord_ = text;
  if (recordPlanned_ && recorder_ && !recorder_->Open()) {
    recorder_->Refused(*recordPlanned_, chan_->HeadSnapshot(), text, question);
    recordPlanned_.reset();
    WarnOfRecord();
  }
  if (options_.json) {
    console_->Event("\"event\":\"refused\",\"job\":" + JsonString(job_) + ",\"message\":" + JsonString(text) +
                    (advice.empty() ? "" : ",\"advice\":" + JsonString(advice)));
  } else {
    console_->Say(true, text);
    if (!advice.empty()) console_->Say(true, advice);
  }
  return TExitCode::Refused;
}

TExitCode CCliSession::FailLocally(const char* message, const std::string& detail) {
  SetOutcome(message ? message : "", detail);
  // A job planned for a unit that is already connected failed here: a row.
  if (recordPlanned_ && recorder_ && !recorder_->Open()) {
    recorder_->Begin(*recordPlanned_, chan_->HeadSnapshot(), chan_->LineCounts());
    recordPlanned_.reset();
    recorder_->End(TRecordResult::kFailed, message ? message : "", detail, chan_->HeadSnapshot(), chan_->LineCounts());
    WarnOfRecord();
  }
  return Report(TJobResult::kBrokenOff, nullptr);
}

TExitCode CCliSession::Usage(const std::string& problem) {
  lastWord_ = problem;
  if (options_.json)
    console_->Event("\"event\":\"usage\",\"job\":" + JsonString(job_) + ",\"message\":" + JsonString(problem));
  else
    console_->Say(true, "rizavazi-cli " + job_ + ": " + problem);
  return TExitCode::Usage;
}

void CCliSession::RecordJob(TJobStart start) {
  // One name for the port however it was given, so that its rows are found
  // and counted together.
  TPortName port;
  if (CanonicalPortName(options_.port, port)) {
    start.port = port.name;
    start.com = port.com;
    start.device = port.device;
  } else {
    start.port = options_.port;
  }
  recordPlanned_ = std::move(start);
  if (recorder_) return;
  std::string error;
  const TRecordPlace place = ThisRecordPlace();
  record_ = OpenRecord(place, error, [] { return Interrupted(); });
  if (!record_ && !place.off && error.empty()) error = "cannot open " + place.path.string();
  THostFacts host = ThisHost();
  host.programVersion = RIZAVAZI_VERSION;
  recorder_ = std::make_unique<CJobRecorder>(record_.get(), SystemWallClock(), host, error);
}

// After the job and all its output: the rows the line's server does not hold
// yet go there, in a bounded time; rows that cannot go wait for the next job.
void CCliSession::SendRecordRows() {
  if (!record_) return;
  const TRecordServerPlace server = ThisRecordServerPlace();
  if (!server.refusal.empty()) console_->Say(true, "rizavazi-cli " + job_ + ": " + server.refusal);
  if (!server.configured) return;
  const TSendReport report = SendWaitingRows(*record_, server.conninfo, kJobSendLimits, SteadyNowMs, SystemWallClock());
  if (const std::string warning = SendWarning(report); !warning.empty()) console_->Say(true, warning);
}

void CCliSession::WarnOfRecord() {
  if (!recorder_) return;
  if (const std::string warning = recorder_->TakeWarning(); !warning.empty())
    console_->Say(true, "rizavazi-cli " + job_ + ": " + warning);
}

int CCliSession::Close() {
  if (!chan_) return 0;
  if (recorder_ && recorder_->Open()) {
    recorder_->End(RecordResultOf(chan_->JobResult()), lastWord_, "", chan_->HeadSnapshot(),
                   chan_->LineCounts());
    WarnOfRecord();
  }
  const int r = chan_->ClosePort();
  if (r != 0) console_->Say(true, chan_->ResultMessage());
  return r;
}
