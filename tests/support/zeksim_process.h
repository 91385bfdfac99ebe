#pragma once
// A zeksim process serving one simulated unit on a pseudo-terminal, linked as
// COMn in a config directory, and rizavazi-cli runs against it, as an operator
// or a production-line script uses them.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include "tests/support/run_command.h"

class TZeksimProcess {
 public:
  TZeksimProcess(const std::filesystem::path& home, int com, std::vector<std::string> args)
      : link_(home / "ports" / ("com" + std::to_string(com))) {
    args.insert(args.begin(), {ZEKSIM_PATH, "--com", std::to_string(com)});
    pid_ = fork();
    if (pid_ == 0) {
      setenv("RIZAVAZI_HOME", home.c_str(), 1);
      if (!freopen("/dev/null", "w", stdout)) _exit(126);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ZEKSIM_PATH, argv.data());
      _exit(127);
    }
    for (int i = 0; i < 300 && !std::filesystem::exists(link_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~TZeksimProcess() { Stop(); }
  TZeksimProcess(const TZeksimProcess&) = delete;
  TZeksimProcess& operator=(const TZeksimProcess&) = delete;

  // Ends it as Ctrl-C does (it saves its state and HEX dump); its exit code.
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Serving() const { return std::filesystem::exists(link_); }
  pid_t Pid() const { return pid_; }

 private:
  std::filesystem::path link_;
  pid_t pid_ = -1;
};

struct TCliRun {
  int status = -1;
  std::string out;  // stdout
  std::string err;  // stderr
};

// Runs `program` (rizavazi-cli or a copy of it) with `arguments` (already
// quoted for the shell), stdin from /dev/null, in the config directory `home`.
inline TCliRun RunProgram(const std::filesystem::path& home, const std::string& program, const std::string& arguments) {
  const std::filesystem::path errFile = home / "cli.stderr";
  const std::string command = "RIZAVAZI_HOME='" + home.string() + "' '" + program + "' " + arguments +
                              " </dev/null 2>'" + errFile.string() + "'";
  const TRun shell = RunShell(command);
  TCliRun run;
  run.status = shell.status;
  run.out = shell.out;
  if (FILE* f = std::fopen(errFile.c_str(), "r")) {
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, f)) run.err += buffer;
    std::fclose(f);
  }
  return run;
}

#ifdef RIZAVAZI_CLI
inline TCliRun RunCli(const std::filesystem::path& home, const std::string& arguments) {
  return RunProgram(home, RIZAVAZI_CLI, arguments);
}
#endif
