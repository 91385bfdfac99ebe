#include "cli/port_fanout.h"

#include <algorithm>
#include <thread>

#include "cli/cli_session.h"

int ExitSeverity(int exitCode) {
  switch (exitCode) {
    case EXIT_DONE:
      return 0;
    case EXIT_REFUSED:
      return 1;
    case EXIT_NO_CONNECTION:
      return 2;
    case EXIT_JOB_FAILED:
      return 3;  // the unit may be left half programmed
    default:
      return 4;
  }
}

std::vector<TPortOutcome> RunOnPorts(const std::vector<std::string>& ports, CPortBoard& board, const TPortJob& job) {
  std::vector<TPortOutcome> outcomes(ports.size());
  std::vector<std::unique_ptr<IUnitConsole>> views;
  for (const std::string& port : ports) views.push_back(board.View(port));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ports.size(); ++i) {
    outcomes[i].port = ports[i];
    threads.emplace_back([&, i] { outcomes[i].exitCode = job(ports[i], *views[i], outcomes[i]); });
  }
  for (std::thread& t : threads) t.join();
  board.Close();
  return outcomes;
}

int ReportPorts(const std::vector<TPortOutcome>& outcomes, FILE* out, bool json) {
  int worst = EXIT_DONE;
  for (const TPortOutcome& o : outcomes)
    if (ExitSeverity(o.exitCode) > ExitSeverity(worst)) worst = o.exitCode;
  if (json) {
    std::fprintf(out, "{\"event\":\"summary\",\"exit\":%i,\"ports\":[", worst);
    for (size_t i = 0; i < outcomes.size(); ++i) {
      const TPortOutcome& o = outcomes[i];
      std::fprintf(out, "%s{\"port\":%s,\"serial\":%s,\"exit\":%i,\"message\":%s}", i ? "," : "",
                   JsonString(o.port).c_str(), JsonString(o.serial).c_str(), o.exitCode,
                   JsonString(o.message).c_str());
    }
    std::fprintf(out, "]}\n");
    std::fflush(out);
    return worst;
  }
  size_t portWidth = 4, serialWidth = 6;
  for (const TPortOutcome& o : outcomes) {
    portWidth = std::max(portWidth, o.port.size());
    serialWidth = std::max(serialWidth, o.serial.size());
  }
  const int pw = static_cast<int>(portWidth), sw = static_cast<int>(serialWidth);
  std::fprintf(out, "%-*s  %-*s  result\n", pw, "port", sw, "serial");
  for (const TPortOutcome& o : outcomes)
    std::fprintf(out, "%-*s  %-*s  %i %s\n", pw, o.port.c_str(), sw, o.serial.empty() ? "-" : o.serial.c_str(),
                 o.exitCode, o.message.c_str());
  std::fflush(out);
  return worst;
}
