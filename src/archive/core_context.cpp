/*
 * Runs the start-up decision on the core's own archive and keeps its run start.
 */
#include "archive/core_context.h"

TStartupDecision StartFromOwnFile(CCoreContext& core, const char* executablePath) {
  TStartupDecision decision = DecideStartup(executablePath, core.archive);
  core.start = decision.RunStart();
  return decision;
}
