#pragma once
// The start-up decision as rizavazi-cli runs it before any verb: its own file
// decides whether it is the full tool, a special updater or the fuse tester.

#include <optional>

#include "cli/cli_exit.h"

class CCoreContext;

// Nothing to go on; otherwise the exit code, after the message has been
// printed. A program file that can never do its work ends with Failed: a
// script must not take "Application is corrupted !!!" for success.
// The decision is kept in `core`.
std::optional<TExitCode> RunStartupDecision(CCoreContext& core);
