#pragma once
// The start-up decision: what the archive appended to the program's own file
// says about this run. A special updater carries a firmware file and a marker
// entry with the builder's version mark; a fuse tester carries "test2.tst";
// a normal program carries nothing, and takes its version mark from its own
// file name. The front end shows the message and ends the program when the
// outcome says so.

#include <string>

#include "archive/operator_message.h"
#include "archive/qaven.h"
#include "archive/run_start.h"

enum TStartupOutcome : int {
  STARTUP_RUN = 0,             // go on in `startMode`
  STARTUP_CANT_OPEN_SELF = 1,  // show the message, exit 1
  STARTUP_CORRUPTED = 2,       // show the message, exit 0
};

struct TStartupDecision {
  int outcome = STARTUP_RUN;
  int startMode = 0;
  char includedHexName[53] = {};
  char buildMark[8] = {};
  // The archive directory the entries were found in: "" (the root) or "QAVEN".
  const char* payloadDirectory = "";
  // The message to show when the program must end; empty otherwise.
  std::string message;
  const char* caption = "";
  int icon = MESSAGE_ICON_NONE;
  int exitCode = 0;

  // What the front end keeps of it for the run.
  TRunStart RunStart() const;
};

// Why the start-up would not take `name` as the firmware entry of an updater,
// or nullptr when it would. The builder refuses such names: an updater
// carrying one could never start.
const char* IncludedHexNameProblem(const char* name);

// Why the start-up would not take `mark` (a builder's version mark) from the
// marker entry an updater carries, or nullptr when it would. The builder
// refuses such marks for the same reason as such firmware names.
const char* BuildMarkProblem(const char* mark);

// The rules applied to an archive already read, for the program file
// `executablePath` (whose name gives the mark in normal mode). `openResult`
// is what Open said: an archive that could not be read whole and would leave
// the program in normal mode is reported as corrupted, its damage named on a
// second line of the message.
TStartupDecision DecideFromArchive(CQaven& archive, const char* executablePath, int openResult = QAVEN_OPEN_OK);

// The whole start-up step: checks that the program file can be read, reads its
// archive into `archive` (the front end's, see core_context.h) and decides.
// A program file that cannot be read leaves `archive` as it was.
TStartupDecision DecideStartup(const char* executablePath, CQaven& archive);
