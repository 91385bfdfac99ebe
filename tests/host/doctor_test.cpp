// The doctor against a fake machine: /dev, /sys, /proc, /etc and /tmp in a
// temporary tree, and a made-up user. The files belong to whoever runs the
// test; the made-up users are never their owner, so the group and other bits
// decide, as they do for a real user and a root-owned device.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/doctor.h"

namespace fs = std::filesystem;

namespace {

// These uids match alice and bob in the fake etc/passwd. kAlice also names the fake runtime
// directory run/user/54321.
constexpr uid_t kAlice = 54321;  // listed in dialout
constexpr uid_t kBob = 54322;    // not listed anywhere

// One temporary tree per test or case, made in the constructor and removed in the destructor.
// Copying is deleted so two objects never remove the same tree.
class FakeMachine {
 public:
  FakeMachine() {
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the made directory's path.
    char pattern[] = "/tmp/rizavazi-doctor-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    // Files made by the test get the effective group of the process. Naming that gid dialout makes
    // every fake device's group dialout.
    dialout = getegid();
    // The files' group plays dialout, even when the test runs as root.
    Write("etc/group", "dialout:x:" + std::to_string(dialout) + ":alice\n");
    // Only the uids matter here; they equal kAlice and kBob, and only alice is listed in dialout
    // above.
    Write("etc/passwd", "alice:x:54321:54321::/home/alice:/bin/sh\nbob:x:54322:54322::/home/bob:/bin/sh\n");
    // 0660 gives read and write to owner and group only. The made-up users never own the file, so
    // dialout membership alone decides access.
    Device("dev/ttyUSB0", 0660);
    fs::create_directories(root / "dev/serial/by-id");
    // The relative link resolves to dev/ttyUSB0 inside the tree; the by-id case opens the port
    // through it.
    fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    // 16 ms yields the latency-timer Warning in the default context; a case rewrites it to 1.
    Write("sys/class/tty/ttyUSB0/device/latency_timer", "16\n");
    // Minicom, pid 100, holds the port through fd/3, so by default port-busy is Blocking. Cases
    // that set selfPid to 100 make that holder this process.
    Process(100, "minicom", "/dev/ttyUSB0");
    // Bash holds a pseudo-terminal, not the port, so it is never named as a holder.
    Process(101, "bash", "/dev/pts/0");
    // 0777 lets alice make her settings directory below it; one case closes it to 0755.
    Dir("home/alice", 0777);
    // 0755: the made-up user cannot write here, so the reference-bootloader fix points at the
    // settings directory. A case opens it to 0777 to change that.
    Dir("opt/rizavazi", 0755);
    // Matches Context().runtimeDir, so the runtime-dir check finds it present and writable.
    Dir("run/user/54321", 0777);
  }
  ~FakeMachine() { fs::remove_all(root); }
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  // Parents are made first. The temporary ofstream closes at the end of the statement, so the file
  // is complete before any check reads it.
  void Write(const std::string& path, const std::string& text) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  }
  // An empty regular file stands for the device node; only its mode matters. chmod comes after
  // writing so the mode is exact, whatever the umask. Calling it again on an existing path resets
  // the mode, as the cases that change ttyUSB0 do.
  void Device(const std::string& path, mode_t mode) {
    Write(path, "");
    chmod((root / path).c_str(), mode);
  }
  // create_directories does nothing on an existing directory, but chmod still applies. This is how
  // cases close home/alice or open opt/rizavazi.
  void Dir(const std::string& path, mode_t mode) {
    fs::create_directories(root / path);
    chmod((root / path).c_str(), mode);
  }
  // Mirrors /proc: comm holds the name with a newline, and fd/3 links to the open file. An empty
  // openFile gives a process found by name only, as with ModemManager and brltty.
  void Process(int pid, const std::string& name, const std::string& openFile) {
    const fs::path dir = root / "proc" / std::to_string(pid);
    Write("proc/" + std::to_string(pid) + "/comm", name + "\n");
    fs::create_directories(dir / "fd");
    if (!openFile.empty()) fs::create_symlink(openFile, dir / "fd" / "3");
  }

  // Alice with dialout active in this login, port COM33, an all-quiet desktop.
  TDoctorContext Context() {
    // Built fresh per case; cases change fields after this returns.
    TDoctorContext context;
    context.tree = CSystemTree(root.string());
    // The dialout gid is in the login's groups: membership is active. The "login older" case drops
    // it while etc/group still lists alice.
    context.user = {kAlice, "alice", {kAlice, dialout}};
    // 4000 is no fake process, so minicom counts as another program until a case sets selfPid to
    // 100.
    context.selfPid = 4000;
    // Pairs a port name with its device path.
    context.ports = {{"COM33", "/dev/ttyUSB0"}};
    context.configDir = "/home/alice/.config/rizavazi";
    context.programDir = "/opt/rizavazi";
    context.runtimeDir = "/run/user/54321";
    context.display = ":0";
    // The X0 socket file stands for a server on display :0. The ":1.0" case has no X1, which gives
    // the Warning.
    Write("tmp/.X11-unix/X0", "");
    return context;
  }

  fs::path root;
  gid_t dialout = 0;
};

// The one finding of `check`; fails the test when there is none or several.
TFinding Only(const std::vector<TFinding>& findings, const std::string& check) {
  // Collects every finding of this check name; several from one run fail the count below.
  std::vector<TFinding> found;
  for (const TFinding& f : findings)
    if (f.check == check) found.push_back(f);
  EXPECT_EQ(found.size(), 1u) << check;
  // On none, a placeholder finding is returned so the caller's expectations still run and report.
  return found.empty() ? TFinding{check, TFindingLevel::Ok, "", "<missing>", ""} : found[0];
}

// arrange runs after Context(), on both the machine and the context, to shape one case.
struct TCase {
  const char* name;
  // May be nullptr when the case goes straight to Expect, which never calls it.
  std::function<void(FakeMachine&, TDoctorContext&)> arrange;
  const char* check;
  TFindingLevel level;
  const char* textPart;  // found in the text
  const char* fixPart;   // found in the fix line ("^..." begins it); "" for no fix line at all
};

// fixPart rules: a leading '^' means the fix must begin with the rest. For example, "^install the
// rizavazi package" passes when rfind at position 0 returns 0. Any other non-empty text must
// appear somewhere in the fix. Empty demands no fix at all.
void Expect(const TCase& c, const std::vector<TFinding>& findings) {
  const TFinding f = Only(findings, c.check);
  EXPECT_EQ(f.level, c.level) << c.name << ": " << f.text;
  EXPECT_NE(f.text.find(c.textPart), std::string::npos) << c.name << ": " << f.text;
  if (*c.fixPart == '^')
    EXPECT_EQ(f.fix.rfind(c.fixPart + 1, 0), 0u) << c.name << ": " << f.fix;
  else if (*c.fixPart)
    EXPECT_NE(f.fix.find(c.fixPart), std::string::npos) << c.name << ": " << f.fix;
  else
    EXPECT_EQ(f.fix, "") << c.name;
}

// Only CheckPorts runs. The default context is alice with dialout, minicom holding ttyUSB0, and
// the timer at 16 ms, so each case changes one thing.
TEST(Doctor, EachPortFindingAndItsFix) {
  const TCase cases[] = {
      {"member of dialout in this login", [](FakeMachine&, TDoctorContext&) {}, "port-access", TFindingLevel::Ok,
       "COM33 /dev/ttyUSB0: you may open it", ""},
      {"member in /etc/group, login older than that",
       [](FakeMachine&, TDoctorContext& c) { c.user.groups = {kAlice}; }, "port-access", TFindingLevel::Blocking,
       "you may not open it", "newgrp dialout"},
      {"not a member", [](FakeMachine&, TDoctorContext& c) { c.user = {kBob, "bob", {kBob}}; }, "port-access",
       TFindingLevel::Blocking, "group dialout, mode 0660", "sudo usermod -aG dialout bob"},
      {"device only for its owner", [](FakeMachine& m, TDoctorContext&) { m.Device("dev/ttyUSB0", 0600); },
       "port-access", TFindingLevel::Blocking, "mode 0600", "^install the rizavazi package"},
      {"built-in port only for its owner", [](FakeMachine& m, TDoctorContext& c) {
         // Made inside the tree with mode 0600, so only the owner, never the made-up user, may
         // open it.
         m.Device("dev/ttyS0", 0600);
         c.ports = {{"COM1", "/dev/ttyS0"}};
       }, "port-access", TFindingLevel::Blocking, "COM1 /dev/ttyS0: you may not open it",
       "^sudo chgrp dialout /dev/ttyS0 && sudo chmod 0660 /dev/ttyS0"},  // no udev rule covers it
      {"open to everybody", [](FakeMachine& m, TDoctorContext& c) {
         // The other bits of 0666 let bob in without dialout.
         m.Device("dev/ttyUSB0", 0666);
         c.user = {kBob, "bob", {kBob}};
       }, "port-access", TFindingLevel::Ok, "you may open it", ""},
      {"root may open anything", [](FakeMachine& m, TDoctorContext& c) {
         m.Device("dev/ttyUSB0", 0600);
         // uid 0 may open a 0600 device it does not own.
         c.user = {0, "root", {0}};
       }, "port-access", TFindingLevel::Ok, "you may open it", ""},
      {"named port missing", [](FakeMachine&, TDoctorContext& c) {
         c.ports = {{"COM40", "/dev/ttyUSB7"}};
         // A port the user named that is missing is Blocking. The next case, the same port only
         // listed, is a Warning.
         c.portNamed = true;
       }, "port-present", TFindingLevel::Blocking, "/dev/ttyUSB7 does not exist", "rizavazi-cli ports"},
      {"listed port gone meanwhile", [](FakeMachine&, TDoctorContext& c) { c.ports = {{"COM40", "/dev/ttyUSB7"}}; },
       "port-present", TFindingLevel::Warning, "does not exist", "plug the adapter in"},
      {"no port at all", [](FakeMachine&, TDoctorContext& c) { c.ports.clear(); }, "port-present",
       TFindingLevel::Warning, "no serial port is present", "rizavazi-cli ports"},
      {"held by another program", [](FakeMachine&, TDoctorContext&) {}, "port-busy", TFindingLevel::Blocking,
       "is held by minicom (pid 100)", "kill 100"},
      {"held through its by-id name", [](FakeMachine&, TDoctorContext& c) {
         // The by-id path is both name and path. The holder is found through the link, and the
         // text names the resolved /dev/ttyUSB0.
         c.ports = {{"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"}};
       }, "port-busy", TFindingLevel::Blocking, "/dev/ttyUSB0 is held by minicom", "close minicom"},
      {"held only by this process", [](FakeMachine&, TDoctorContext& c) { c.selfPid = 100; }, "port-busy",
       TFindingLevel::Ok, "no other program holds it", ""},
      {"FTDI timer at its default", [](FakeMachine&, TDoctorContext&) {}, "latency-timer", TFindingLevel::Warning,
       "latency timer 16 ms", "echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer"},
      {"FTDI timer at 1 ms", [](FakeMachine& m, TDoctorContext&) {
         m.Write("sys/class/tty/ttyUSB0/device/latency_timer", "1\n");
       }, "latency-timer", TFindingLevel::Ok, "latency timer 1 ms", ""},
      {"low-latency flag off", [](FakeMachine&, TDoctorContext& c) {
         // With selfPid 100 no other program holds the port, so it may be probed for its flag.
         c.selfPid = 100;
         // Stands in for opening the port; the returned value is the flag.
         c.lowLatency = [](const std::string&) { return 0; };
       }, "low-latency", TFindingLevel::Note, "low-latency flag off", "sudo setserial /dev/ttyUSB0 low_latency"},
      {"low-latency flag on", [](FakeMachine&, TDoctorContext& c) {
         c.selfPid = 100;
         c.lowLatency = [](const std::string&) { return 1; };
       }, "low-latency", TFindingLevel::Ok, "low-latency flag on", ""},
  };
  // A new FakeMachine per case, so changes to files and modes never leak between cases.
  for (const TCase& c : cases) {
    FakeMachine machine;
    TDoctorContext context = machine.Context();
    c.arrange(machine, context);
    std::vector<TFinding> findings;
    CheckPorts(context, findings);
    Expect(c, findings);
  }
}

// Every program holds /dev/null: a path that is no serial port is said to be
// none, and nobody is told to end the programs that have it open.
TEST(Doctor, APathThatIsNoSerialPortNamesNoHolders) {
  // Each path is named by the user and held by sshd. The check must say it is no serial port, and
  // must report no port-busy finding.
  for (const char* path : {"/dev/null", "/home/alice/port.txt"}) {
    FakeMachine machine;
    // The leading '/' is dropped because the tree's paths are relative to its root.
    machine.Device(std::string(path).substr(1), 0666);
    machine.Process(102, "sshd", path);
    TDoctorContext context = machine.Context();
    context.ports = {{path, path}};
    context.portNamed = true;
    std::vector<TFinding> findings;
    CheckPorts(context, findings);
    // arrange is nullptr: Expect never calls it.
    Expect({path, nullptr, "port-serial", TFindingLevel::Blocking, " is not a serial port", "rizavazi-cli ports"},
           findings);
    for (const TFinding& f : findings) EXPECT_NE(f.check, "port-busy") << path << ": " << f.text;
  }
  // A pseudo-terminal (a simulated unit's port) is one.
  FakeMachine machine;
  // A path under dev/pts counts as a serial port even when not named, so its holder, minicom pid
  // 102, is reported.
  machine.Device("dev/pts/4", 0666);
  machine.Process(102, "minicom", "/dev/pts/4");
  TDoctorContext context = machine.Context();
  context.ports = {{"COM200", "/dev/pts/4"}};
  std::vector<TFinding> findings;
  CheckPorts(context, findings);
  Expect({"pty", nullptr, "port-busy", TFindingLevel::Blocking, "is held by minicom (pid 102)", "kill 102"}, findings);
}

// Three check functions fill one list. Only() requires exactly one finding per check name across
// all of them.
TEST(Doctor, EachMachineFindingAndItsFix) {
  const TCase cases[] = {
      {"nothing grabs adapters", [](FakeMachine&, TDoctorContext&) {}, "serial-services", TFindingLevel::Ok,
       "neither ModemManager nor brltty runs", ""},
      {"ModemManager", [](FakeMachine& m, TDoctorContext&) { m.Process(200, "ModemManager", ""); }, "modem-manager",
       TFindingLevel::Warning, "ModemManager runs (pid 200)", "sudo systemctl disable --now ModemManager"},
      {"ModemManager with our udev rule", [](FakeMachine& m, TDoctorContext&) {
         m.Process(200, "ModemManager", "");
         // Only the rule file's presence matters. With it, ModemManager falls from Warning to
         // Note.
         m.Write("usr/lib/udev/rules.d/60-rizavazi.rules", "");
       }, "modem-manager", TFindingLevel::Note, "leave the adapters alone", "systemctl disable --now ModemManager"},
      {"brltty", [](FakeMachine& m, TDoctorContext&) { m.Process(300, "brltty", ""); }, "brltty",
       TFindingLevel::Warning, "braille display", "sudo apt remove brltty"},
      {"settings directory to be made", [](FakeMachine&, TDoctorContext&) {}, "config-dir", TFindingLevel::Ok,
       "will be made when first needed", ""},
      {"settings directory writable", [](FakeMachine& m, TDoctorContext&) {
         // 0777 makes it writable for alice. At 0755 it belongs to the test runner, not alice, so
         // it is not writable.
         m.Dir("home/alice/.config/rizavazi", 0777);
       }, "config-dir", TFindingLevel::Ok, "is writable", ""},
      {"settings directory of another user", [](FakeMachine& m, TDoctorContext&) {
         m.Dir("home/alice/.config/rizavazi", 0755);
       }, "config-dir", TFindingLevel::Warning, "is not writable",
       "sudo install -d -o alice /home/alice/.config/rizavazi"},
      {"settings directory below a closed one", [](FakeMachine& m, TDoctorContext&) { m.Dir("home/alice", 0755); },
       "config-dir", TFindingLevel::Warning, "cannot be made in /home/alice", "RIZAVAZI_HOME"},
      // An installed copy's directory is not the user's to write: the settings
      // directory, which the head read searches too, is.
      {"no reference bootloaders", [](FakeMachine&, TDoctorContext&) {}, "reference-bootloaders",
       TFindingLevel::Note, "no reference bootloaders in /opt/rizavazi/TESTBL and /home/alice/.config/rizavazi/TESTBL",
       "^mkdir -p /home/alice/.config/rizavazi/TESTBL and copy"},
      {"no reference bootloaders beside a program of the user's", [](FakeMachine& m, TDoctorContext&) {
         // A program directory the user can write gets the TESTBL fix in place of the settings
         // directory.
         m.Dir("opt/rizavazi", 0777);
       }, "reference-bootloaders", TFindingLevel::Note, "no reference bootloaders", "^mkdir -p /opt/rizavazi/TESTBL and copy"},
      {"reference bootloaders", [](FakeMachine& m, TDoctorContext&) {
         // Only the .hex file counts; readme.txt does not, giving 1.
         m.Write("opt/rizavazi/TESTBL/0x1088-bl.hex", ":00000001FF\n");
         m.Write("opt/rizavazi/TESTBL/readme.txt", "");
       }, "reference-bootloaders", TFindingLevel::Ok, "1 reference bootloaders", ""},
      {"reference bootloaders in either case and either directory", [](FakeMachine& m, TDoctorContext&) {
         // The extension matches in any case, and both directories are summed: one file in each
         // gives 2.
         m.Write("opt/rizavazi/TESTBL/0X1088-BL.HEX", ":00000001FF\n");
         m.Write("home/alice/.config/rizavazi/TESTBL/0x0085-m328.Hex", ":00000001FF\n");
       }, "reference-bootloaders", TFindingLevel::Ok, "2 reference bootloaders", ""},
      {"runtime directory", [](FakeMachine&, TDoctorContext&) {}, "runtime-dir", TFindingLevel::Ok,
       "port sharing through /run/user/54321/rizavazi-portshare", ""},
      {"no runtime directory", [](FakeMachine&, TDoctorContext& c) { c.runtimeDir.clear(); }, "runtime-dir",
       TFindingLevel::Note, "goes through /home/alice/.config/rizavazi/portshare",
       "export XDG_RUNTIME_DIR=/run/user/$(id -u)"},
      {"runtime directory missing", [](FakeMachine&, TDoctorContext& c) { c.runtimeDir = "/run/user/999"; },
       "runtime-dir", TFindingLevel::Warning, "port sharing is off", "sudo install -d -m 0700 -o alice /run/user/999"},
      // The session, and what F11 can do in it.
      {"X11 display", [](FakeMachine&, TDoctorContext&) {}, "hot-key", TFindingLevel::Ok,
       "X11 session (DISPLAY :0): F11 starts an upload from anywhere on the desktop", ""},
      {"no display", [](FakeMachine&, TDoctorContext& c) {
         // With neither display variable set, the session type names the session in the text.
         c.display.clear();
         c.sessionType = "tty";
       }, "hot-key", TFindingLevel::Note,
       "no desktop session (XDG_SESSION_TYPE tty): DISPLAY and WAYLAND_DISPLAY are not set", "start rizavazi from"},
      {"display without a server", [](FakeMachine&, TDoctorContext& c) { c.display = ":1.0"; }, "hot-key",
       TFindingLevel::Warning, "no X server listens there", "set DISPLAY"},
      {"Wayland with the portal", [](FakeMachine&, TDoctorContext& c) {
         // The portal stub answers available, version 1, with no error text.
         c.waylandDisplay = "wayland-0";
         c.shortcutsPortal = [] { return TPortalAnswer{true, 1, ""}; };
       }, "hot-key", TFindingLevel::Ok,
       "Wayland session (WAYLAND_DISPLAY wayland-0): the window runs natively; F11 starts an upload from anywhere "
       "through the desktop's GlobalShortcuts portal (version 1",
       ""},
      {"Wayland (X11 beside it) without the portal", [](FakeMachine&, TDoctorContext& c) {
         // DISPLAY stays ":0" from Context(), yet the portal's refusal decides: Note, with its
         // reason quoted.
         c.waylandDisplay = "wayland-0";
         c.shortcutsPortal = [] { return TPortalAnswer{false, 0, "no GlobalShortcuts in the portal"}; };
       }, "hot-key", TFindingLevel::Note,
       "F11 works in the rizavazi window only: the desktop offers no global shortcuts (no GlobalShortcuts in the "
       "portal)",
       "a desktop whose portal offers GlobalShortcuts"},
      {"a Wayland session told only by its type", [](FakeMachine&, TDoctorContext& c) {
         // With no WAYLAND_DISPLAY the portal is not queried, and the text says "not asked".
         c.display.clear();
         c.sessionType = "wayland";
       }, "hot-key", TFindingLevel::Note, "Wayland session: the window runs natively; F11 works in the rizavazi "
       "window only: the desktop offers no global shortcuts (not asked)", "an X11 session"},
  };
  // All three checks run on the same machine per case.
  for (const TCase& c : cases) {
    FakeMachine machine;
    TDoctorContext context = machine.Context();
    c.arrange(machine, context);
    std::vector<TFinding> findings;
    CheckSerialServices(context, findings);
    CheckProgramPlaces(context, findings);
    CheckDesktop(context, findings);
    Expect(c, findings);
  }
}

// A port another program uses is not opened to read its flag: that could
// disturb the other program's lines.
TEST(Doctor, APortInUseIsNotOpened) {
  // probes counts the calls to the low-latency stub. Findings accumulate over both CheckPorts
  // calls but only the count is checked.
  FakeMachine machine;
  TDoctorContext context = machine.Context();
  int probes = 0;
  // The comma operator increments probes, then yields 0.
  context.lowLatency = [&probes](const std::string&) { return ++probes, 0; };
  std::vector<TFinding> findings;
  CheckPorts(context, findings);
  EXPECT_EQ(probes, 0);
  context.selfPid = 100;  // now only this process holds it
  CheckPorts(context, findings);
  EXPECT_EQ(probes, 1);
}

// First, minicom holding the port blocks. Then selfPid 100 frees it, and the changes below may
// only add non-blocking findings. The default 16 ms timer and ModemManager give at least two
// Warnings.
TEST(Doctor, OnlyBlockingFindingsBlockUse) {
  FakeMachine machine;
  TDoctorContext context = machine.Context();
  EXPECT_TRUE(BlocksUse(RunDoctor(context)));  // minicom holds the port
  context.selfPid = 100;
  // Per the runtime-dir cases, an empty runtimeDir gives a Note, which does not block.
  context.runtimeDir.clear();
  context.display.clear();
  // Added after Context(): the checks read the tree only when RunDoctor runs.
  machine.Process(200, "ModemManager", "");
  const std::vector<TFinding> findings = RunDoctor(context);
  EXPECT_FALSE(BlocksUse(findings));
  int warnings = 0;
  for (const TFinding& f : findings) warnings += f.level == TFindingLevel::Warning;
  EXPECT_GE(warnings, 2);  // latency timer, ModemManager
}

}  // namespace
