#pragma once
// The start-up decision as rizavazi-cli runs it before any verb: its own file
// decides whether it is the full tool, a special updater or the fuse tester.

// -1 to go on; otherwise the exit code, after the message has been printed.
int RunStartupDecision();
