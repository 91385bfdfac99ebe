/*
 * Runs the start-up decision on the program's own file and, unless it says run, prints its caption
 * and message to stderr and returns Failed.
 */
#include "cli/cli_startup.h"

#include <cstdio>

#include "archive/program_archive.h"
#include "archive/core_context.h"

std::optional<TExitCode> RunStartupDecision(CCoreContext& core) {
  TStartupDecision decision = StartFromOwnFile(core, OwnExecutablePath().c_str());
  if (decision.outcome == STARTUP_RUN) return std::nullopt;
  std::fprintf(stderr, "%s: %s\n", decision.caption, decision.message.c_str());
  return TExitCode::Failed;
}
