// rizavazi-cli ports: the serial ports present on this machine, as COM numbers.

#include <cstdio>

#include "link/com_ports.h"

int RunPorts(int argc, char** /*argv*/) {
  if (argc != 0) {
    std::fprintf(stderr, "usage: rizavazi-cli ports\n");
    return 2;
  }
  for (const TPresentPort& port : ListPresentPorts()) std::printf("COM%i %s\n", port.number, port.path.c_str());
  return 0;
}
