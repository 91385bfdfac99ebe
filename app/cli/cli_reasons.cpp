/*
 * Explains why a serial port or a file cannot be used, as "<path>: <reason>", by asking stat,
 * access, open and flock; the file checks return empty when nothing is in the way. The port check
 * runs from harmless to intrusive: existence and type first, then another process holding the
 * device, and only then a real open, which is closed before returning.
 */
#include "cli/cli_reasons.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host/system_tree.h"

namespace {

std::string ErrnoText(int error) {
  switch (error) {
    case ENOENT: return "no such file or directory";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory";
    case ENOTDIR: return "a part of the path is not a directory";
    case EROFS: return "read-only file system";
    default: return std::strerror(error);
  }
}

// Another process that has the device open, as "name (pid N)"; empty when
// none can be seen (other users' processes cannot be looked into).
std::string HolderOf(const std::string& device) {
  if (!IsSerialDevice(CSystemTree(), device)) return "";
  const std::vector<TDeviceHolder> holders = DeviceHolders(CSystemTree(), device, static_cast<int>(getpid()));
  if (holders.empty()) return "";
  return holders.front().name + " (pid " + std::to_string(holders.front().pid) + ")";
}

std::string Of(const std::string& path, const std::string& reason) { return path + ": " + reason; }

}  // namespace

std::string PortOpenReason(const std::string& device) {
  struct stat info {};
  // A missing path is reported as a missing device here, not as a missing file.
  if (stat(device.c_str(), &info) != 0) return Of(device, errno == ENOENT ? "no such device" : ErrnoText(errno));
  if (S_ISDIR(info.st_mode)) return Of(device, "is a directory");
  // Looked for before the device is touched: opening a port another program
  // uses could disturb its lines.
  if (const std::string holder = HolderOf(device); !holder.empty()) return Of(device, "in use by " + holder);
  // O_NONBLOCK keeps the open from waiting on the modem lines, and O_NOCTTY keeps the port from
  // becoming this process's controlling terminal.
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since building the texts below may change errno.
    const int error = errno;
    if (error == EACCES || error == EPERM)
      return Of(device,
                "permission denied; serial ports belong to the group dialout: sudo usermod -aG dialout $USER, "
                "then log out and in again");
    if (error == EBUSY) return Of(device, "in use by another program");
    if (error == ENXIO || error == ENODEV) return Of(device, "no such device");
    return Of(device, ErrnoText(error));
  }
  std::string reason;
  if (!isatty(fd)) {
    reason = "not a serial port";
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    reason = "in use by another program";
  } else {
    // Nothing stands in the way now, so the failure the caller saw has passed.
    reason = "the port opened now; it was busy or failed a moment ago";
  }
  close(fd);
  return Of(device, reason);
}

std::string InputFileReason(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return Of(path, ErrnoText(errno));
  if (S_ISDIR(info.st_mode)) return Of(path, "is a directory");
  if (access(path.c_str(), R_OK) != 0) return Of(path, ErrnoText(errno));
  return "";
}

std::string OutputFileReason(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Of(path, "is a directory");
    return access(path.c_str(), W_OK) == 0 ? "" : Of(path, ErrnoText(errno));
  }
  std::filesystem::path directory = std::filesystem::path(path).parent_path();
  // A bare name such as "log.log" has an empty parent, so the current directory is checked
  // instead.
  if (directory.empty()) directory = ".";
  if (stat(directory.c_str(), &info) != 0)
    return Of(path, "the directory " + directory.string() + " does not exist");
  if (!S_ISDIR(info.st_mode)) return Of(path, directory.string() + " is not a directory");
  // Creating a file needs write and search permission on its directory.
  if (access(directory.c_str(), W_OK | X_OK) != 0)
    return Of(path, "the directory " + directory.string() + " is not writable (" + ErrnoText(errno) + ")");
  return "";
}
