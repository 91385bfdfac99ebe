// The doctor's look at the machine around the ports: services that grab
// serial adapters, the directories the program writes to or reads from, and
// what the window needs from the desktop.

#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "host/doctor.h"

namespace fs = std::filesystem;

namespace {

// Names are matched exactly, so "ModemManager" and "modemmanager" differ; each matching process
// gives its own pid.
std::vector<int> ProcessesNamed(const CSystemTree& tree, const std::string& name) {
  std::vector<int> found;
  for (int pid : tree.ProcessIds())
    if (tree.ProcessName(pid) == name) found.push_back(pid);
  return found;
}

// Any one of the three rule locations counts as installed.
bool UdevRuleInstalled(const CSystemTree& tree) {
  for (const char* path : kUdevRulePaths)
    if (tree.Exists(path)) return true;
  return false;
}

bool DirectoryWritable(const TDoctorContext& context, const std::string& dir) {
  struct stat info {};
  // The path is looked up as the system tree maps it; anything that is not a directory counts as
  // not writable.
  if (stat(context.tree.At(dir).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // 03 asks ModeAllows about the write and search bits, both needed to create entries in a
  // directory.
  return ModeAllows(context.user, info.st_uid, info.st_gid, info.st_mode, 03);
}

// The nearest directory that exists on the way up to the root.
std::string ExistingAncestor(const CSystemTree& tree, fs::path dir) {
  while (!dir.empty() && dir != dir.root_path() && !tree.Exists(dir.string())) dir = dir.parent_path();
  // A relative path such as ".config/rizavazi" climbs to an empty path and is reported as "/".
  return dir.empty() ? "/" : dir.string();
}

// When the user's name is unknown, the fix commands carry a literal $USER for the shell to expand.
std::string Who(const TDoctorContext& context) { return context.user.name.empty() ? "$USER" : context.user.name; }

void CheckConfigDir(const TDoctorContext& context, std::vector<TFinding>& findings) {
  const std::string& dir = context.configDir;
  std::string text;
  bool writable;
  // An existing directory is judged by its own permissions; a missing one by the nearest ancestor,
  // where it would be created.
  if (context.tree.Exists(dir)) {
    writable = DirectoryWritable(context, dir);
    text = "the settings directory " + dir + (writable ? " is writable" : " is not writable");
  } else {
    // For example, with ~/.config present but ~/.config/rizavazi missing, the check falls on
    // ~/.config.
    const std::string parent = ExistingAncestor(context.tree, dir);
    writable = DirectoryWritable(context, parent);
    text = "the settings directory " + dir + (writable ? " will be made when first needed" : " cannot be made in " + parent);
  }
  if (writable) {
    findings.push_back({"config-dir", TFindingLevel::Ok, dir, text, ""});
  } else {
    // Only a Warning: the tool still runs but loses settings and port links.
    findings.push_back({"config-dir", TFindingLevel::Warning, dir,
                        text + ": settings and port links are not kept",
                        "sudo install -d -o " + Who(context) + " " + dir +
                            " (or point RIZAVAZI_HOME at a directory of yours)"});
  }
}

// "0x<key>-<name>.hex" in any case of letters, as the head read takes them.
bool IsReferenceFileName(std::string name) {
  // The name is lowercased so that "0X1E-Foo.HEX" is accepted like "0x1e-foo.hex".
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only the "0x" prefix and the ".hex" suffix are checked; the key and name between them are not.
  return name.rfind("0x", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".hex";
}

// The head read looks beside the program and in the settings directory.
void CheckReferenceBootloaders(const TDoctorContext& context, std::vector<TFinding>& findings) {
  const std::string beside = (fs::path(context.programDir) / "TESTBL").string();
  const std::string own = (fs::path(context.configDir) / "TESTBL").string();
  int count = 0;
  // Both directories add to one count, so files in either satisfy the check.
  for (const std::string& dir : {beside, own}) {
    std::error_code ec;
    // A missing or unreadable directory sets `ec` and simply ends its loop, adding nothing.
    for (fs::directory_iterator it(context.tree.At(dir), ec), end; !ec && it != end; it.increment(ec))
      if (IsReferenceFileName(it->path().filename().string())) ++count;
  }
  const std::string both = beside + " and " + own;
  // The Ok finding names the program-side directory as its subject, even when the files were found
  // in the settings directory.
  if (count > 0) {
    findings.push_back({"reference-bootloaders", TFindingLevel::Ok, beside,
                        std::to_string(count) + " reference bootloaders in " + both, ""});
    return;
  }
  // Where this user can put them: beside the program only when it is theirs
  // to write (an installed copy in /usr/bin is not), else the settings directory.
  const bool besideWritable = DirectoryWritable(context, ExistingAncestor(context.tree, beside));
  const std::string dir = besideWritable ? beside : own;
  findings.push_back({"reference-bootloaders", TFindingLevel::Note, dir,
                      "no reference bootloaders in " + both + ": the bootloaders of AVR units are not compared",
                      "mkdir -p " + dir + " and copy the reference files (0x<key>-<name>.hex) into it"});
}

}  // namespace

void CheckSerialServices(const TDoctorContext& context, std::vector<TFinding>& findings) {
  const bool ruleInstalled = UdevRuleInstalled(context.tree);
  const std::vector<int> modemManagers = ProcessesNamed(context.tree, "ModemManager");
  const std::vector<int> brailleDaemons = ProcessesNamed(context.tree, "brltty");
  // A single Ok finding is added only when neither service runs; otherwise there is one finding
  // per process found.
  if (modemManagers.empty() && brailleDaemons.empty())
    findings.push_back({"serial-services", TFindingLevel::Ok, "", "neither ModemManager nor brltty runs", ""});
  for (int pid : modemManagers) {
    // The installed udev rule lowers ModemManager to a Note; brltty stays a Warning either way.
    findings.push_back({"modem-manager", ruleInstalled ? TFindingLevel::Note : TFindingLevel::Warning, "",
                        "ModemManager runs (pid " + std::to_string(pid) +
                            ") and may probe a serial adapter for seconds after it is plugged in" +
                            (ruleInstalled ? "; the rizavazi udev rule asks it to leave the adapters alone" : ""),
                        "sudo systemctl disable --now ModemManager"});
  }
  for (int pid : brailleDaemons) {
    findings.push_back({"brltty", TFindingLevel::Warning, "",
                        "brltty runs (pid " + std::to_string(pid) +
                            ") and claims USB serial adapters whose chip it takes for a braille display",
                        "sudo apt remove brltty (or: sudo systemctl mask brltty-udev.service)"});
  }
}

void CheckProgramPlaces(const TDoctorContext& context, std::vector<TFinding>& findings) {
  CheckConfigDir(context, findings);
  CheckReferenceBootloaders(context, findings);
}

namespace {

// The desktop session, and what F11 can do in it: on X11 the window grabs it
// for the whole desktop; on Wayland the window runs natively and F11 works in
// it, and from anywhere where the desktop's GlobalShortcuts portal answers.
void CheckHotKey(const TDoctorContext& context, std::vector<TFinding>& findings) {
  const std::string& display = context.display;
  const std::string& wayland = context.waylandDisplay;
  // Either sign of Wayland decides, and it is checked before DISPLAY, so a Wayland session that
  // also sets DISPLAY is reported as Wayland.
  if (!wayland.empty() || context.sessionType == "wayland") {
    const std::string session =
        "Wayland session" + (wayland.empty() ? std::string() : " (WAYLAND_DISPLAY " + wayland + ")") +
        ": the window runs natively";
    // Without a portal function, the default answer (not answering, with an empty reason) applies,
    // and it is shown as "not asked".
    const TPortalAnswer portal = context.shortcutsPortal ? context.shortcutsPortal() : TPortalAnswer{};
    if (portal.answers) {
      findings.push_back({"hot-key", TFindingLevel::Ok, wayland,
                          session + "; F11 starts an upload from anywhere through the desktop's GlobalShortcuts "
                                    "portal (version " + std::to_string(portal.version) +
                              "; the desktop may ask once to confirm the key)",
                          ""});
    } else {
      findings.push_back({"hot-key", TFindingLevel::Note, wayland,
                          session + "; F11 works in the rizavazi window only: the desktop offers no global "
                                    "shortcuts (" + (portal.why.empty() ? "not asked" : portal.why) + ")",
                          "a desktop whose portal offers GlobalShortcuts (xdg-desktop-portal with a backend that "
                          "has it), or an X11 session (choose it at login)"});
    }
    return;
  }
  // With neither display variable set, no window can open, so this is only a Note pointing to the
  // command-line tool.
  if (display.empty()) {
    const std::string type = context.sessionType.empty() ? "" : " (XDG_SESSION_TYPE " + context.sessionType + ")";
    findings.push_back({"hot-key", TFindingLevel::Note, "",
                        "no desktop session" + type +
                            ": DISPLAY and WAYLAND_DISPLAY are not set, so the window cannot open here and F11 does "
                            "nothing; rizavazi-cli works",
                        "start rizavazi from a desktop session (X11 or Wayland)"});
    return;
  }
  // ":0" and ":0.1" are local servers with a socket; "host:0" is remote.
  if (display[0] == ':') {
    // For ":0.1", find gives 2 and the number is "0". For ":0", npos-1 takes the rest, also "0".
    // Either way the socket checked is /tmp/.X11-unix/X0.
    const std::string number = display.substr(1, display.find('.') - 1);
    if (!context.tree.Exists("/tmp/.X11-unix/X" + number)) {
      findings.push_back({"hot-key", TFindingLevel::Warning, display,
                          "DISPLAY is " + display + " but no X server listens there: no window, no F11 key",
                          "start the X server, or set DISPLAY to the one that runs"});
      return;
    }
  }
  // A remote display such as "host:0" skips the socket check and is reported Ok as it stands.
  findings.push_back({"hot-key", TFindingLevel::Ok, display,
                      "X11 session (DISPLAY " + display + "): F11 starts an upload from anywhere on the desktop", ""});
}

}  // namespace

void CheckDesktop(const TDoctorContext& context, std::vector<TFinding>& findings) {
  const std::string& runtime = context.runtimeDir;
  const std::string logindHint = "log in through the desktop's login (it sets XDG_RUNTIME_DIR), or: export "
                                 "XDG_RUNTIME_DIR=/run/user/$(id -u)";
  // An empty runtime directory means XDG_RUNTIME_DIR was unset or empty, so it is a Note, not a
  // Warning.
  if (runtime.empty()) {
    // The window then keeps its port-sharing sockets in the settings
    // directory, which a home directory on a network file system cannot hold.
    const std::string fallback = (fs::path(context.configDir) / "portshare").string();
    findings.push_back({"runtime-dir", TFindingLevel::Note, fallback,
                        "XDG_RUNTIME_DIR is not set: port sharing with other programs goes through " + fallback +
                            ", which works only on a local file system",
                        logindHint});
  } else if (!DirectoryWritable(context, runtime)) {
    findings.push_back({"runtime-dir", TFindingLevel::Warning, runtime,
                        "XDG_RUNTIME_DIR " + runtime + " is not a directory you may write: port sharing is off",
                        "sudo install -d -m 0700 -o " + Who(context) + " " + runtime});
  } else {
    findings.push_back({"runtime-dir", TFindingLevel::Ok, runtime,
                        "port sharing through " + runtime + "/rizavazi-portshare", ""});
  }

  CheckHotKey(context, findings);
}

// Ports come first, then services, program places and the desktop; the front ends report the
// findings in this order.
std::vector<TFinding> RunDoctor(const TDoctorContext& context) {
  std::vector<TFinding> findings;
  CheckPorts(context, findings);
  CheckSerialServices(context, findings);
  CheckProgramPlaces(context, findings);
  CheckDesktop(context, findings);
  return findings;
}

// Only a Blocking finding stops use; Warnings and Notes never do.
bool BlocksUse(const std::vector<TFinding>& findings) {
  for (const TFinding& finding : findings)
    if (finding.level == TFindingLevel::Blocking) return true;
  return false;
}

const char* FindingLevelName(TFindingLevel level) {
  switch (level) {
    case TFindingLevel::Ok:
      return "ok";
    case TFindingLevel::Note:
      return "note";
    case TFindingLevel::Warning:
      return "warning";
    case TFindingLevel::Blocking:
      return "blocking";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}
