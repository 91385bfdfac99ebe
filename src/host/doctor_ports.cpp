// The doctor's look at each port: may this user open it, does another
// program hold it, and how long does a USB adapter keep answers back.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host/doctor.h"

namespace {

// Used as the start of the fix when a USB adapter's group cannot read and write it.
constexpr const char* kUdevRuleHint = "install the rizavazi package (its udev rule gives serial adapters to dialout)";

std::string Octal(mode_t mode) {
  char text[8];
  // Masking with 07777 keeps the permission and set-id bits, so "%04o" prints at most four digits
  // (e.g. "0660"), well within the buffer.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string DeviceName(const std::string& device) { return std::filesystem::path(device).filename().string(); }

// "COM33 /dev/ttyUSB0", or the device alone when the operator named it so.
std::string PortTitle(const TDoctorPort& port, const std::string& device) {
  // For example, label "COM33" with device "/dev/ttyUSB0" gives "COM33 /dev/ttyUSB0". A path label
  // equal to its resolved device prints once.
  return port.label == device ? device : port.label + " " + device;
}

void CheckAccess(const TDoctorContext& context, const TDoctorPort& port, const std::string& device,
                 std::vector<TFinding>& findings) {
  struct stat info {};
  // A missing node blocks only when the operator named the port; a port found by the scan gets a
  // Warning.
  if (stat(context.tree.At(device).c_str(), &info) != 0) {
    findings.push_back({"port-present", context.portNamed ? TFindingLevel::Blocking : TFindingLevel::Warning,
                        port.label, PortTitle(port, device) + " does not exist",
                        "plug the adapter in; 'rizavazi-cli ports' lists the ports present"});
    return;
  }
  const CGroupDatabase groups(context.tree);
  const std::string group = groups.Name(info.st_gid);
  const std::string owners = "owner " + std::to_string(info.st_uid) + ", group " + group + ", mode " + Octal(info.st_mode);
  // 06 asks for read and write, both needed to use the port.
  if (ModeAllows(context.user, info.st_uid, info.st_gid, info.st_mode, 06)) {
    findings.push_back({"port-access", TFindingLevel::Ok, port.label, PortTitle(port, device) + ": you may open it (" + owners + ")", ""});
    return;
  }
  // Takes the group's read and write bits. Mode 0660 gives 06 (the group may use the port), while
  // 0600 gives 0.
  const bool groupMayUse = ((info.st_mode >> 3) & 06) == 06;
  std::string fix;
  const std::string name = DeviceName(device);
  const bool usbAdapter = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
  const std::string regroup = "sudo chgrp dialout " + device + " && sudo chmod 0660 " + device;
  // The fix is chosen in order: the group lacks access on a USB adapter, the group lacks access on
  // another device, the user is listed in the group, or the user is not.
  if (!groupMayUse && usbAdapter) {
    // The package's rule covers USB adapters at every plug-in.
    fix = kUdevRuleHint + std::string(" and plug the adapter in again; for now: ") + regroup;
  } else if (!groupMayUse) {
    fix = regroup;
  } else if (groups.Lists(context.user.name, info.st_gid)) {
    fix = "log out and in again (or run 'newgrp " + group + "'): your membership of " + group +
          " counts only in a new login";
  } else {
    fix = "sudo usermod -aG " + group + " " + (context.user.name.empty() ? "$USER" : context.user.name) +
          ", then log out and in again";
  }
  findings.push_back({"port-access", TFindingLevel::Blocking, port.label,
                      PortTitle(port, device) + ": you may not open it (" + owners + ")", fix});
}

// true when another program holds the port.
bool CheckHolders(const TDoctorContext& context, const TDoctorPort& port, const std::string& device,
                  std::vector<TFinding>& findings) {
  int hidden = 0;
  // DeviceHolders leaves out this process; `hidden` receives the count of processes that could not
  // be inspected.
  const std::vector<TDeviceHolder> holders = DeviceHolders(context.tree, device, context.selfPid, &hidden);
  for (const TDeviceHolder& h : holders) {
    findings.push_back({"port-busy", TFindingLevel::Blocking, port.label,
                        PortTitle(port, device) + " is held by " + h.name + " (pid " + std::to_string(h.pid) + ")",
                        "close " + h.name + " (kill " + std::to_string(h.pid) + "), or choose another port"});
  }
  // Returning true here makes CheckLatency skip opening a port that another program holds.
  if (!holders.empty()) return true;
  std::string text = PortTitle(port, device) + ": no other program holds it";
  if (hidden) text += " (" + std::to_string(hidden) + " processes of other users could not be looked into)";
  findings.push_back({"port-busy", TFindingLevel::Ok, port.label, text, ""});
  return false;
}

// FTDI adapters hold received bytes back for their latency timer, 16 ms by
// default, and every acknowledge of the protocol pays it.
// The low-latency flag is read by opening the device, which a port that
// another program uses must be spared (it could disturb its lines).
void CheckLatency(const TDoctorContext& context, const TDoctorPort& port, const std::string& device, bool held,
                  std::vector<TFinding>& findings) {
  const std::string name = DeviceName(device);
  // Only ttyUSB devices are checked; ttyACM and ttyS ports get no latency findings.
  if (name.rfind("ttyUSB", 0) != 0) return;
  const std::string timer = "/sys/class/tty/" + name + "/device/latency_timer";
  const std::string value = context.tree.FirstLine(timer);
  // A missing or unreadable latency_timer gives an empty line, and no timer finding is made.
  if (!value.empty()) {
    const long ms = std::strtol(value.c_str(), nullptr, 10);
    // For example, "16" gives a Warning and "1" is Ok. Text that is not a number parses as 0 and
    // counts as Ok.
    if (ms <= 1) {
      findings.push_back({"latency-timer", TFindingLevel::Ok, port.label, name + " latency timer " + value + " ms", ""});
    } else {
      findings.push_back({"latency-timer", TFindingLevel::Warning, port.label,
                          name + " latency timer " + value + " ms: every answer of the unit waits up to that long",
                          "echo 1 | sudo tee /sys/bus/usb-serial/devices/" + name +
                              "/latency_timer (the rizavazi package's udev rule does it at every plug-in)"});
    }
  }
  // With no reader, or when the port is held, the flag is not read.
  if (!context.lowLatency || held) return;
  const int flag = context.lowLatency(device);
  // A result of -1 (unknown) adds no finding.
  if (flag == 1) {
    findings.push_back({"low-latency", TFindingLevel::Ok, port.label, name + " low-latency flag on", ""});
  } else if (flag == 0) {
    findings.push_back({"low-latency", TFindingLevel::Note, port.label,
                        name + " low-latency flag off (rizavazi sets it whenever it opens the port)",
                        "sudo setserial " + device + " low_latency"});
  }
}

}  // namespace

void CheckPorts(const TDoctorContext& context, std::vector<TFinding>& findings) {
  // An empty list happens only when the scan found nothing, because a named port is always added
  // to the context.
  if (context.ports.empty()) {
    findings.push_back({"port-present", TFindingLevel::Warning, "", "no serial port is present",
                        "plug the adapter in and run the doctor again; 'rizavazi-cli ports' lists the ports"});
    return;
  }
  for (const TDoctorPort& port : context.ports) {
    // Every check works on the device that the given path resolves to, so the fixes name the real
    // node.
    const std::string device = context.tree.Resolve(port.path);
    const size_t before = findings.size();
    CheckAccess(context, port, device, findings);
    // Only a missing device ends the checks for this port. A Blocking access finding still goes on
    // to the serial and holder checks.
    if (findings.size() > before && findings.back().check == "port-present") continue;
    // A device that exists but is not a serial port is not checked for holders or latency.
    if (!IsSerialDevice(context.tree, device)) {
      findings.push_back({"port-serial", TFindingLevel::Blocking, port.label,
                          PortTitle(port, device) + " is not a serial port",
                          "give the serial port of the adapter; 'rizavazi-cli ports' lists the ports present"});
      continue;
    }
    const bool held = CheckHolders(context, port, device, findings);
    CheckLatency(context, port, device, held, findings);
  }
}
