#pragma once
// One connection to a unit for the verbs that talk to it: open the port (n,
// COMn or a device path), start the worker, wait for the unit's bootloader,
// read its head as the window does after every connection, run one job and
// follow it with a progress bar (or JSON lines) until it ends. Ctrl-C stops the
// worker cleanly; the running job then ends as broken off.

#include <functional>
#include <memory>
#include <string>

#include "cli/cli_args.h"
#include "link/zek_chan.h"

// Exit codes of the verbs that talk to a unit.
enum : int {
  EXIT_DONE = 0,
  EXIT_JOB_FAILED = 1,
  EXIT_NO_CONNECTION = 2,
  EXIT_REFUSED = 3,
  EXIT_USAGE = 64,
};

// The options every such verb takes besides its own.
extern const std::vector<std::string> kSessionValued;  // port, timeout
extern const std::vector<std::string> kSessionFlags;   // log, json

struct TSessionOptions {
  std::string port;
  long long timeoutS = 30;
  bool log = false;
  bool json = false;
};

// Takes --port, --timeout, --log and --json from parsed arguments; false with
// `error` set when --port is missing or a value is wrong.
bool ReadSessionOptions(const TCliArgs& args, TSessionOptions& options, std::string& error);

// Parses a unit verb's arguments (its own options plus the session's);
// EXIT_DONE, or EXIT_USAGE after the problem and `usage` have been printed.
int ParseSessionArgs(int argc, char** argv, const char* verb, const char* usage, std::vector<std::string> valued,
                     std::vector<std::string> flags, TCliArgs& args, TSessionOptions& options);

// Prints a usage problem of `verb` and returns EXIT_USAGE.
int SessionUsage(const char* verb, const char* usage, const std::string& problem);

// Texts for JSON output.
std::string JsonString(const std::string& text);

class CCliSession {
 public:
  CCliSession(const TSessionOptions& options, const char* job);
  ~CCliSession();
  CCliSession(const CCliSession&) = delete;
  CCliSession& operator=(const CCliSession&) = delete;

  // Opens the port, starts the worker, asks for the unit to be powered and
  // waits for its bootloader; then reads the head. EXIT_DONE, or the exit code
  // after the reason has been printed (no connection, failed head read).
  int Connect();

  // Posts with `post` (0 = posted), follows the job to its end and returns
  // its jobResult; -1 when it was broken off by Ctrl-C.
  int RunJob(const std::function<int(CZEKchan&)>& post);

  // Prints the outcome of a job (the success text, or resultMessage and
  // resultDetail; a JSON line with --json) and returns the exit code.
  int Report(int jobResult, const char* successText);

  // Stops the worker and releases the port; 0, or 1 when the worker hung.
  int Close();

  // With --json: no step lines, only what the verb prints (one object).
  void QuietSteps() { jsonSteps_ = false; }

  CZEKchan& Chan() { return *chan_; }
  bool Json() const { return options_.json; }
  // Ctrl-C was pressed.
  static bool Interrupted();

 private:
  void ShowProgress(bool final);
  int WaitForJob();

  TSessionOptions options_;
  std::string job_;
  std::unique_ptr<CZEKchan> chan_;
  bool progressShown_ = false;
  bool jsonSteps_ = true;
  std::string lastStep_;
};
