#pragma once
// One job on several ports at once: every port gets a thread of its own that
// runs the whole single-port job (connect, checks, job, report) through its
// view of the board, so a port that fails never holds the others up. At the
// end a table of port, unit serial and result; the exit status is the worst
// of the ports'.

#include <functional>
#include <string>
#include <vector>

#include "cli/cli_exit.h"
#include "cli/cli_session.h"
#include "cli/port_board.h"

struct TPortOutcome {
  std::string port;
  TExitCode exitCode = TExitCode::Done;
  std::string serial;   // the unit's serial number as the head shows it; empty when unknown
  std::string message;  // the last word of the job
};

// Runs the job for one port and fills in what it learnt; returns the exit code.
using TPortJob = std::function<TExitCode(const std::string& port, IUnitConsole& console, TPortOutcome& outcome)>;

// Worse results rank higher: a job that failed on the unit, then no
// connection, then a refusal, then success.
int ExitSeverity(TExitCode exitCode);

std::vector<TPortOutcome> RunOnPorts(const std::vector<std::string>& ports, CPortBoard& board, const TPortJob& job);

// The closing table (or one JSON summary object) on `out`; returns the worst exit code.
TExitCode ReportPorts(const std::vector<TPortOutcome>& outcomes, FILE* out, bool json);

// The body of a verb that talks to units, run on a session for every port of
// `options`: on one port with the whole terminal as ever; on several at once,
// each through its view of a board, then the table.
TExitCode RunUnitVerb(const TSessionOptions& options, const char* job,
                      const std::function<TExitCode(CCliSession&)>& body);

// The file of one port in a run over several: "down.hex" on COM7 becomes
// "down_COM7.hex", on /dev/ttyUSB0 "down_ttyUSB0.hex".
std::string PortFileName(const std::string& file, const std::string& port);

// The files of every port of a run over several, all distinct: where two
// ports share a device name (port0 under /dev/serial/by-id/A and B) each
// takes its whole path (down_dev_serial_by-id_A_port0.hex). Empty, with
// `problem` set, when two ports still come to one file (COM7 and 7).
std::vector<std::string> PortFileNames(const std::string& file, const std::vector<std::string>& ports,
                                       std::string& problem);
