#pragma once
// Programs a test starts beside itself (a virtual X server, a headless
// compositor, a private session bus, another program's window) and ends by
// its process id.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

inline bool OnPath(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Starts `args` with `environment` (NAME, value) added to this process's,
// its output to /dev/null; its pid. With `endWithThisProcess` it is ended
// when this process ends (a display server that the process's one Qt
// application stays connected to until then).
inline pid_t Spawn(std::vector<std::string> args, const std::vector<std::pair<std::string, std::string>>& environment = {},
                   bool endWithThisProcess = false) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    if (endWithThisProcess && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) _exit(125);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Ends a program Spawn started and waits for it.
inline void End(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}
