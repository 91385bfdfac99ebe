// The doctor's view of the running process on the real machine.

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "host/com_ports.h"
#include "host/config_dir.h"
#include "host/doctor.h"

namespace {

// An unset variable and an empty one both read as "", so the context cannot tell them apart.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string ProgramDirectory() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When /proc/self/exe cannot be read, the working directory stands in; if that fails too, the
  // string is empty.
  return ec ? std::filesystem::current_path(ec).string() : self.parent_path().string();
}

// Opening without O_NONBLOCK could wait for carrier; the descriptor is only
// asked for its flags and closed again.
int ReadLowLatencyFlag(const std::string& device) {
  const int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  serial_struct serial{};
  // A failed ioctl, for example on a device that is not a serial driver, reports -1 (unknown) and
  // produces no finding.
  const int result = ioctl(fd, TIOCGSERIAL, &serial) == 0 ? ((serial.flags & ASYNC_LOW_LATENCY) ? 1 : 0) : -1;
  close(fd);
  return result;
}

}  // namespace

bool ThisMachineDoctorContext(const std::string& port, TDoctorContext& context, std::string& error) {
  context.user = ThisProcessIdentity();
  context.selfPid = getpid();
  context.configDir = ConfigDirectory().string();
  context.programDir = ProgramDirectory();
  context.runtimeDir = Environment("XDG_RUNTIME_DIR");
  context.display = Environment("DISPLAY");
  context.waylandDisplay = Environment("WAYLAND_DISPLAY");
  context.sessionType = Environment("XDG_SESSION_TYPE");
  // CheckLatency calls this only for ports that no other program holds, since it opens the device.
  context.lowLatency = ReadLowLatencyFlag;
  context.portNamed = !port.empty();
  if (port.empty()) {
    // With no port named, every present port is examined, labelled by its COM number.
    for (const TPresentPort& present : ListPresentPorts())
      context.ports.push_back({"COM" + std::to_string(present.number), present.path});
    return true;
  }
  char path[PATH_MAX];
  const int number = ParsePortName(port.c_str(), path, sizeof path);
  // A COM number without a device path is rejected here. A device path is accepted without
  // checking that it exists; CheckAccess reports that instead.
  if (number < 0 || (number > 0 && ComPortPath(number, path, sizeof path) != 0)) {
    error = "'" + port + "' names no port (n or COMn with n 1.." + std::to_string(kComPortMax) +
            ", or a device path)";
    return false;
  }
  // A path keeps the operator's own text as its label, which PortTitle then prints alone when it
  // equals the resolved device.
  context.ports.push_back({number > 0 ? "COM" + std::to_string(number) : port, path});
  return true;
}
