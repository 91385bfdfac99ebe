#include "archive/program_archive.h"

#include <unistd.h>

#include <climits>

int OpenOwnArchive(CQaven& archive, const char* executablePath) {
  // Open puts the marker together in memory itself; it is never kept whole in
  // the program file.
  return archive.Open(executablePath, false);
}

std::string OwnExecutablePath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return "/proc/self/exe";
  path[length] = 0;
  return path;
}
