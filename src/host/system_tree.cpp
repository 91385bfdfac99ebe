/*
 * Reads the machine's /dev, /proc and /sys through CSystemTree, which maps every machine path
 * below a root so that a fake tree can stand in. DeviceHolders builds on it: it resolves the
 * device's links, walks the process ids, reads each process's descriptor links and keeps the
 * processes whose links name the device. IsSerialDevice uses the same resolution to decide whether
 * a path is a terminal.
 */
#include "host/system_tree.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

// Trailing slashes are dropped but a lone "/" is kept, so "/tmp/fake/" and "/tmp/fake" map paths
// alike.
CSystemTree::CSystemTree(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

fs::path CSystemTree::At(const std::string& path) const {
  // An empty root and "/" both mean the real machine. Otherwise a slash is added only when the
  // path lacks one: root "/tmp/t" and "dev/x" give "/tmp/t/dev/x".
  if (root_ == "/" || root_.empty()) return path;
  return fs::path(root_ + (path.empty() || path[0] != '/' ? "/" : "") + path);
}

std::string CSystemTree::FirstLine(const std::string& path) const {
  std::ifstream in(At(path));
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

bool CSystemTree::Exists(const std::string& path) const {
  std::error_code ec;
  return fs::exists(At(path), ec);
}

std::string CSystemTree::Resolve(const std::string& path) const {
  fs::path current = path;
  for (int hop = 0; hop < 40; ++hop) {  // a loop of links ends somewhere
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(At(current.string()), ec))) break;
    const fs::path target = fs::read_symlink(At(current.string()), ec);
    // An unreadable link leaves the path reached so far.
    if (ec) break;
    // A relative target is taken from the link's directory: /dev/serial/by-id/x pointing to
    // ../../ttyUSB0 gives /dev/ttyUSB0. The result stays a machine path.
    current = target.is_absolute() ? target : (current.parent_path() / target).lexically_normal();
  }
  return current.string();
}

std::vector<int> CSystemTree::ProcessIds() const {
  std::vector<int> pids;
  std::error_code ec;
  // An iteration error ends the walk, and the ids read so far are kept.
  for (fs::directory_iterator it(At("/proc"), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    char* rest = nullptr;
    const long pid = std::strtol(name.c_str(), &rest, 10);
    // Only all-digit names count; "self" leaves rest on a letter and is skipped.
    if (!name.empty() && *rest == 0 && pid > 0) pids.push_back(static_cast<int>(pid));
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::string CSystemTree::ProcessName(int pid) const {
  return FirstLine("/proc/" + std::to_string(pid) + "/comm");
}

bool CSystemTree::OpenFiles(int pid, std::vector<std::string>& targets) const {
  std::error_code ec;
  fs::directory_iterator it(At("/proc/" + std::to_string(pid) + "/fd"), ec);
  // A process whose fd directory cannot be opened counts as unseen, not as holding nothing.
  if (ec) return false;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code linkError;
    const fs::path target = fs::read_symlink(it->path(), linkError);
    // An entry that vanishes between listing and reading is skipped.
    if (!linkError) targets.push_back(target.string());
  }
  return true;
}

std::vector<TDeviceHolder> DeviceHolders(const CSystemTree& tree, const std::string& device, int selfPid, int* hidden) {
  // The device is matched under both its resolved and its given name, since a descriptor link may
  // show either.
  const std::string real = tree.Resolve(device);
  std::vector<TDeviceHolder> holders;
  int unseen = 0;
  for (int pid : tree.ProcessIds()) {
    // Leaves out the caller's own process, so its own open port does not count.
    if (pid == selfPid) continue;
    std::vector<std::string> targets;
    if (!tree.OpenFiles(pid, targets)) {
      ++unseen;
      continue;
    }
    if (std::find(targets.begin(), targets.end(), real) != targets.end() ||
        std::find(targets.begin(), targets.end(), device) != targets.end())
      holders.push_back({pid, tree.ProcessName(pid)});
  }
  if (hidden) *hidden = unseen;
  return holders;
}

bool IsSerialDevice(const CSystemTree& tree, const std::string& device) {
  const fs::path real = tree.Resolve(device);
  // A pseudo-terminal is accepted by its directory alone.
  if (real.parent_path() == "/dev/pts") return true;
  const std::string name = real.filename().string();
  // Resolving first lets a by-id link be checked under its kernel name, such as ttyUSB0.
  return !name.empty() && tree.Exists("/sys/class/tty/" + name);
}
