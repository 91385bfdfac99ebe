/*
 * Runs one unit job on several serial ports at once, reports the results and derives a file name
 * for each port. RunUnitVerb runs the body on a single session when at most one port is given.
 * Otherwise it sizes a CPortBoard to stderr's width, and RunOnPorts starts one thread per port.
 * Each thread builds a session from a copy of the options narrowed to its port and fills only its
 * own TPortOutcome. After every thread is joined, the board is closed and ReportPorts prints the
 * table or JSON summary and returns the worst exit code as ranked by ExitSeverity.
 */
#include "cli/port_fanout.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "device/hw_table.h"
#include "device/unit_texts.h"
#include "host/com_ports.h"

namespace {

// The serial as the head read found it, with the job's own changes (the
// upload gives a new unit its first one); empty before a head read and for
// a unit that has none.
std::string UnitSerial(const TDeviceHead& head) {
  // A head whose table is not valid has no serial to report.
  if (head.tableState != TABLE_VALID) return "";
  const TSerialNumber serial = UnitSerialNumber(head);
  // A serial made only of 0xFF bytes counts as none and shows as "-" in the table.
  if (std::all_of(serial.begin(), serial.end(), [](uint8_t b) { return b == 0xFF; })) return "";
  return FormatSerial(serial);
}

}  // namespace

// Ranks Done 0, Refused 1, NoConnection 2, Usage 3 and Failed 4.
int ExitSeverity(TExitCode exitCode) {
  switch (exitCode) {
    case TExitCode::Done:
      return 0;
    case TExitCode::Refused:
      return 1;
    case TExitCode::NoConnection:
      return 2;
    case TExitCode::Failed:
      return 4;  // the unit may be left half programmed
    case TExitCode::Usage:
      return 3;
  }
  // A value outside the listed cases ranks with Failed as the worst.
  return 4;
}

std::vector<TPortOutcome> RunOnPorts(const std::vector<std::string>& ports, CPortBoard& board, const TPortJob& job) {
  // Sized up front so each thread writes only its own element and the vector never reallocates
  // while threads run.
  std::vector<TPortOutcome> outcomes(ports.size());
  std::vector<std::unique_ptr<IUnitConsole>> views;
  // The views are made in port order before any thread starts, so the board's rows follow the
  // order of the ports.
  for (const std::string& port : ports) views.push_back(board.View(port));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ports.size(); ++i) {
    outcomes[i].port = ports[i];
    // Capturing by reference holds because every thread is joined before these locals go away.
    threads.emplace_back([&, i] { outcomes[i].exitCode = job(ports[i], *views[i], outcomes[i]); });
  }
  for (std::thread& t : threads) t.join();
  // Called after the joins, so the rows are gone before the table is printed.
  board.Close();
  return outcomes;
}

TExitCode ReportPorts(const std::vector<TPortOutcome>& outcomes, FILE* out, bool json) {
  TExitCode worst = TExitCode::Done;
  for (const TPortOutcome& o : outcomes)
    if (ExitSeverity(o.exitCode) > ExitSeverity(worst)) worst = o.exitCode;
  if (json) {
    std::fprintf(out, "{\"event\":\"summary\",\"exit\":%i,\"ports\":[", ExitStatus(worst));
    for (size_t i = 0; i < outcomes.size(); ++i) {
      const TPortOutcome& o = outcomes[i];
      // Elements after the first are preceded by a comma.
      std::fprintf(out, "%s{\"port\":%s,\"serial\":%s,\"exit\":%i,\"message\":%s}", i ? "," : "",
                   JsonString(o.port).c_str(), JsonString(o.serial).c_str(), ExitStatus(o.exitCode),
                   JsonString(o.message).c_str());
    }
    std::fprintf(out, "]}\n");
    std::fflush(out);
    return worst;
  }
  // The minimum widths are the lengths of the headers "port" and "serial".
  size_t portWidth = 4, serialWidth = 6;
  for (const TPortOutcome& o : outcomes) {
    portWidth = std::max(portWidth, o.port.size());
    serialWidth = std::max(serialWidth, o.serial.size());
  }
  const int pw = static_cast<int>(portWidth), sw = static_cast<int>(serialWidth);
  std::fprintf(out, "%-*s  %-*s  result\n", pw, "port", sw, "serial");
  for (const TPortOutcome& o : outcomes)
    std::fprintf(out, "%-*s  %-*s  %i %s\n", pw, o.port.c_str(), sw, o.serial.empty() ? "-" : o.serial.c_str(),
                 ExitStatus(o.exitCode), o.message.c_str());
  std::fflush(out);
  return worst;
}

TExitCode RunUnitVerb(const TSessionOptions& options, const char* job,
                      const std::function<TExitCode(CCliSession&)>& body) {
  // Zero or one port runs a plain session on the whole terminal, with no board and no table.
  if (options.ports.size() <= 1) {
    CCliSession session(options, job);
    return body(session);
  }
  winsize size{};
  // If the ioctl fails, as when stderr is not a terminal, columns is 0 and the rows are not cut.
  const int columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  CPortBoard board(stdout, stderr, isatty(STDERR_FILENO), options.json, columns);
  const std::vector<TPortOutcome> outcomes =
      RunOnPorts(options.ports, board, [&](const std::string& port, IUnitConsole& console, TPortOutcome& outcome) {
        // Each thread works on its own copy, so narrowing the port does not touch the shared
        // options.
        TSessionOptions mine = options;
        mine.port = port;
        mine.ports = {port};
        CCliSession session(mine, job, console);
        const TExitCode result = body(session);
        // Read after the body has run, from the session's head snapshot.
        outcome.serial = UnitSerial(session.Chan().HeadSnapshot());
        outcome.message = session.LastWord();
        return result;
      });
  return ReportPorts(outcomes, stdout, options.json);
}

namespace {

// Puts "_name" before the extension and keeps the directory: "out/down.hex" with COM7 gives
// "out/down_COM7.hex".
std::string WithPortName(const std::string& file, const std::string& name) {
  const std::filesystem::path p(file);
  return (p.parent_path() / (p.stem().string() + "_" + name + p.extension().string())).string();
}

std::string ShortPortName(const std::string& port) {
  char path[256] = {};
  const int number = ParsePortName(port.c_str(), path, sizeof path);
  // A name that ParsePortName numbers positively becomes "COM" plus that number; any other keeps
  // only its last path component.
  return number > 0 ? "COM" + std::to_string(number) : std::filesystem::path(port).filename().string();
}

// The whole device path as one name: /dev/serial/by-id/A/port0 gives
// dev_serial_by-id_A_port0.
std::string LongPortName(const std::string& port) {
  char path[256] = {};
  // Numbered ports keep their short name, so "COM7" and "7" both stay "COM7".
  if (ParsePortName(port.c_str(), path, sizeof path) > 0) return ShortPortName(port);
  std::string name = std::filesystem::path(port).lexically_normal().string();
  while (!name.empty() && name.front() == '/') name.erase(name.begin());
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

}  // namespace

std::string PortFileName(const std::string& file, const std::string& port) {
  return WithPortName(file, ShortPortName(port));
}

std::vector<std::string> PortFileNames(const std::string& file, const std::vector<std::string>& ports,
                                       std::string& problem) {
  std::vector<std::string> shortNames, names;
  for (const std::string& port : ports) shortNames.push_back(ShortPortName(port));
  for (size_t i = 0; i < ports.size(); ++i) {
    // /dev/serial/by-id/A/port0 and .../B/port0 both shorten to "port0", so each takes its long
    // name.
    const bool shared = std::count(shortNames.begin(), shortNames.end(), shortNames[i]) > 1;
    names.push_back(shared ? LongPortName(ports[i]) : shortNames[i]);
  }
  std::vector<std::string> files;
  for (size_t i = 0; i < ports.size(); ++i) {
    // Any two equal final names empty the whole result: COM7 and 7 still both give "COM7" after
    // the long-name step.
    for (size_t j = 0; j < i; ++j) {
      if (names[j] == names[i]) {
        problem = "ports " + ports[j] + " and " + ports[i] + " would both write " + WithPortName(file, names[i]) +
                  " (the same port twice?)";
        return {};
      }
    }
    files.push_back(WithPortName(file, names[i]));
  }
  return files;
}
