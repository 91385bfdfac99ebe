#include "cli/cli_startup.h"

#include <cstdio>

#include "archive/program_archive.h"
#include "archive/startup_decision.h"

std::optional<TExitCode> RunStartupDecision() {
  TStartupDecision decision = DecideStartup(OwnExecutablePath().c_str());
  if (decision.outcome == STARTUP_RUN) return std::nullopt;
  std::fprintf(stderr, "%s: %s\n", decision.caption, decision.message);
  return TExitCode::Failed;
}
