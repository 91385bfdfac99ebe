#pragma once
// The machine as the doctor sees it: /dev, /sys, /proc, /etc and /tmp read
// below one root directory, so that tests can hand it a fake tree. Paths
// given to it and returned by it are the machine's own ("/dev/ttyUSB0");
// only the reads go below the root.

#include <filesystem>
#include <string>
#include <vector>

class CSystemTree {
 public:
  explicit CSystemTree(std::string root = "/");

  // Where a path of the machine lies in this tree.
  std::filesystem::path At(const std::string& path) const;

  // The first line of a file without its line end; empty when unreadable.
  std::string FirstLine(const std::string& path) const;
  bool Exists(const std::string& path) const;

  // Follows symbolic links of the last path component (by-id names, port
  // links) inside the tree; the path itself when it is no link.
  std::string Resolve(const std::string& path) const;

  // Ids of the processes listed in /proc, in ascending order.
  std::vector<int> ProcessIds() const;
  // The command name a process gives itself (/proc/PID/comm).
  std::string ProcessName(int pid) const;

  // What a process has open: the target of every /proc/PID/fd entry. false
  // when its descriptors cannot be read (another user's process).
  bool OpenFiles(int pid, std::vector<std::string>& targets) const;

 private:
  std::string root_;
};

// A process that has a device open.
struct TDeviceHolder {
  int pid;
  std::string name;
};

// The processes other than `selfPid` that hold `device` (its links
// followed), in pid order; `hidden` counts the processes whose open files
// could not be looked into (other users' ones).
std::vector<TDeviceHolder> DeviceHolders(const CSystemTree& tree, const std::string& device, int selfPid,
                                         int* hidden = nullptr);

// A terminal device (its links followed): a serial port or USB adapter, which
// the kernel lists in /sys/class/tty, or a pseudo-terminal. /dev/null and
// plain files are none: every program holds /dev/null, and no holder of such
// a path stands between the tool and a unit.
bool IsSerialDevice(const CSystemTree& tree, const std::string& device);
