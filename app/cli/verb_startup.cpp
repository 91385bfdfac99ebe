// rizavazi-cli startup: what the start-up decided for this run.

#include <cstdio>

#include "archive/run_start.h"
#include "cli/cli_exit.h"

namespace {

const char* ModeName(int mode) {
  switch (mode) {
    case START_UPDATER:
      return "updater";
    case START_FUSE_TESTER:
      return "fuse tester";
    default:
      return "normal";
  }
}

}  // namespace

TExitCode RunStartup(int argc, char** /*argv*/) {
  if (argc != 0) {
    std::fprintf(stderr, "usage: rizavazi-cli startup\n");
    return TExitCode::Usage;
  }
  std::printf("start mode: %s\n", ModeName(GetStartMode()));
  std::printf("included HEX: %s\n", GetIncludedHexName());
  std::printf("build mark: %s\n", GetBuildMark());
  return TExitCode::Done;
}
