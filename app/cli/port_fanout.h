#pragma once
// One job on several ports at once: every port gets a thread of its own that
// runs the whole single-port job (connect, checks, job, report) through its
// view of the board, so a port that fails never holds the others up. At the
// end a table of port, unit serial and result; the exit status is the worst
// of the ports'.

#include <functional>
#include <string>
#include <vector>

#include "cli/port_board.h"

struct TPortOutcome {
  std::string port;
  int exitCode = 0;
  std::string serial;   // the unit's serial number as the head shows it; empty when unknown
  std::string message;  // the last word of the job
};

// Runs the job for one port and fills in what it learnt; returns the exit code.
using TPortJob = std::function<int(const std::string& port, IUnitConsole& console, TPortOutcome& outcome)>;

// Worse results rank higher: a job that failed on the unit, then no
// connection, then a refusal, then success.
int ExitSeverity(int exitCode);

std::vector<TPortOutcome> RunOnPorts(const std::vector<std::string>& ports, CPortBoard& board, const TPortJob& job);

// The closing table (or one JSON summary object) on `out`; returns the worst exit code.
int ReportPorts(const std::vector<TPortOutcome>& outcomes, FILE* out, bool json);
