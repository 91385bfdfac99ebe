// rizavazi-cli ports: the serial ports present on this machine, as COM numbers.

#include <cstdio>

#include "archive/core_context.h"
#include "cli/cli_exit.h"
#include "host/com_ports.h"

TExitCode RunPorts(CCoreContext& /*core*/, int argc, char** /*argv*/) {
  if (argc != 0) {
    std::fprintf(stderr, "usage: rizavazi-cli ports\n");
    return TExitCode::Usage;
  }
  for (const TPresentPort& port : ListPresentPorts()) std::printf("COM%i %s\n", port.number, port.path.c_str());
  return TExitCode::Done;
}
