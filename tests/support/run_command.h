#pragma once
// Runs a shell command the way an operator's script would, and keeps what it
// printed on stdout (redirect stderr in the command to see it too) and its
// exit status.

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct TRun {
  int status = -1;  // the exit status; -1 when it could not start or was killed
  std::string out;
};

inline TRun RunShell(const std::string& command) {
  TRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  const int raw = pclose(pipe);
  run.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}
