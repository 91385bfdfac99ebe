#pragma once
// What a front end's main builds once and hands down, instead of process-wide
// state: the start mode of this run and its payload, the archive appended to
// the program's own file, which COM number opens what, and the communication
// log's file. The window and the
// CLI each hold one; a test builds its own, so that two in one process never
// see each other's start mode or virtual lines. Not copied: the front end's
// parts share the one main made.

#include <memory>

#include "archive/qaven.h"
#include "archive/run_start.h"
#include "archive/startup_decision.h"
#include "link/comm_log.h"
#include "link/port_opener.h"

class CCoreContext {
 public:
  CCoreContext() = default;
  CCoreContext(const CCoreContext&) = delete;
  CCoreContext& operator=(const CCoreContext&) = delete;

  // Decided at start-up (StartFromOwnFile) and only read afterwards.
  TRunStart start;
  // Read with all contents at start-up; the included firmware comes from it.
  CQaven archive;
  // Handed to every channel the front end makes (CZEKchan::SetPortOpener).
  std::shared_ptr<CPortOpener> ports = std::make_shared<CPortOpener>();
  // The communication log's file, when the log is on (--log, RIZAVAZI_LOG=1):
  // every channel writes its own lines, naming its port, into this one file.
  std::shared_ptr<CCommLogFile> commLog;
};

// The start-up step for `core`: reads the archive of `executablePath` into
// it, decides, and keeps the run start the decision gives (normal mode when
// the program cannot go on). Run once, before any channel is made.
TStartupDecision StartFromOwnFile(CCoreContext& core, const char* executablePath);
