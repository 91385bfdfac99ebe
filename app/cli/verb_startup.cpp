// rizavazi-cli startup: what the start-up decided for this run.

#include <cstdio>

#include "archive/core_context.h"
#include "cli/cli_exit.h"

namespace {

// Any mode other than the updater and the fuse tester is printed as "normal".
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

TExitCode RunStartup(CCoreContext& core, int argc, char** /*argv*/) {
  // argc counts only the words after the verb, so any argument at all is a usage error.
  if (argc != 0) {
    std::fprintf(stderr, "usage: rizavazi-cli startup\n");
    return TExitCode::Usage;
  }
  std::printf("start mode: %s\n", ModeName(core.start.mode));
  std::printf("included HEX: %s\n", core.start.includedHexName.c_str());
  std::printf("build mark: %s\n", core.start.buildMark.c_str());
  return TExitCode::Done;
}
