#pragma once
// What stands between a new user and a working bench: port permissions, a
// port held by another program, services that grab serial adapters, slow USB
// adapters, and the places the program writes to or looks in. Every check
// returns findings as data (the front ends only format them), each with the
// command line that fixes it.

#include <functional>
#include <string>
#include <vector>

#include "host/system_tree.h"
#include "host/user_identity.h"

enum class TFindingLevel {
  Ok,        // checked and fine
  Note,      // worth knowing, nothing to do for the tool to work
  Warning,   // the tool works, but slower or with less than it could
  Blocking,  // the tool cannot be used until this is fixed
};

struct TFinding {
  std::string check;    // stable key of the check ("port-access", ...)
  TFindingLevel level;
  std::string subject;  // the port or path concerned, or empty
  std::string text;     // what was found
  std::string fix;      // the command or step that fixes it; empty when fine
};

struct TDoctorPort {
  std::string label;  // "COM33", or the name the operator gave
  std::string path;   // the device, as the machine names it
};

// What the desktop's GlobalShortcuts portal said when asked for its version.
struct TPortalAnswer {
  bool answers = false;
  unsigned version = 0;
  std::string why;  // when it does not answer: no session bus, no portal, no such interface
};

struct TDoctorContext {
  CSystemTree tree;
  TUserIdentity user;
  int selfPid = 0;                 // this process, not counted as holding a port
  std::vector<TDoctorPort> ports;  // the ports to examine
  bool portNamed = false;          // the operator asked about one port
  std::string configDir;           // settings, station file, port links
  std::string programDir;          // where the reference bootloaders (TESTBL) are looked for
  std::string runtimeDir;          // $XDG_RUNTIME_DIR, empty when unset
  std::string display;             // $DISPLAY
  std::string waylandDisplay;      // $WAYLAND_DISPLAY
  std::string sessionType;         // $XDG_SESSION_TYPE: x11, wayland, tty, or empty
  // Asks the session bus for the desktop's GlobalShortcuts portal; empty: it
  // is not asked (and taken as not answering).
  std::function<TPortalAnswer()> shortcutsPortal;
  // The driver's low-latency flag of a device: 1 on, 0 off, -1 unknown.
  std::function<int(const std::string& device)> lowLatency;
};

// This process on this machine; `port` empty means every present port.
// false with `error` set when `port` names no port.
bool ThisMachineDoctorContext(const std::string& port, TDoctorContext& context, std::string& error);

// Group of checks, each appending its findings.
void CheckPorts(const TDoctorContext& context, std::vector<TFinding>& findings);
void CheckSerialServices(const TDoctorContext& context, std::vector<TFinding>& findings);
void CheckProgramPlaces(const TDoctorContext& context, std::vector<TFinding>& findings);
void CheckDesktop(const TDoctorContext& context, std::vector<TFinding>& findings);

// Every check in the order the doctor reports them.
std::vector<TFinding> RunDoctor(const TDoctorContext& context);

bool BlocksUse(const std::vector<TFinding>& findings);
const char* FindingLevelName(TFindingLevel level);

// The udev rule the package installs; its presence softens the advice about
// services that probe adapters.
inline constexpr const char* kUdevRulePaths[] = {"/usr/lib/udev/rules.d/60-rizavazi.rules",
                                                 "/lib/udev/rules.d/60-rizavazi.rules",
                                                 "/etc/udev/rules.d/60-rizavazi.rules"};
