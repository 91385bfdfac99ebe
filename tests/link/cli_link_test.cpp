// rizavazi-cli ports and connect, run as a program against a unit that
// announces itself on a pseudo-terminal.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "pty.h"
#include "scripted_unit.h"
#include "tests/support/run_command.h"

namespace fs = std::filesystem;

namespace {

TRun RunCli(const std::string& arguments, const std::string& environment = "") {
  return RunShell(environment + " " + RIZAVAZI_CLI + " " + arguments + " 2>&1");
}

// A unit on the master side of a pty that answers as a bootloader. Like a
// unit whose power is cycled until the link is made, it announces again after
// 100 ms of silence: a host that is slow to drain the answer to its check byte
// misses one announce and waits for the next.
class CPtyUnit {
 public:
  explicit CPtyUnit(TPty& pty) : pty_(pty) {
    unit_.output = [this](const uint8_t* d, size_t n) {
      if (write(pty_.master, d, n) < 0) {
      }
    };
    thread_ = std::thread([this] { Loop(); });
  }
  ~CPtyUnit() {
    stop_.store(true);
    thread_.join();
  }
  CScriptedUnit& Unit() { return unit_; }

 private:
  void Loop() {
    while (!stop_.load()) {
      pollfd p{pty_.master, POLLIN, 0};
      if (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
        uint8_t buffer[64];
        const ssize_t n = read(pty_.master, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) unit_.Feed(buffer[i]);
      } else {
        unit_.Announce();
      }
    }
  }
  TPty& pty_;
  CScriptedUnit unit_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(CliLink, ConnectsToAUnitThatAnnouncesOnAPty) {
  TPty pty;
  ASSERT_TRUE(pty.Ok());
  CPtyUnit unit(pty);
  const TRun run = RunCli("connect --port " + pty.slave + " --timeout 20");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Power off/on the ignition !\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("connected: bootloader found after its announce, at 57600 baud\n"), std::string::npos) << run.out;
  bool reset = false;
  for (const auto& r : unit.Unit().Requests()) reset |= !r.check && r.what == 0x0F;
  EXPECT_TRUE(reset);  // the bootloader is left reset
}

TEST(CliLink, SilencePortFailuresAndArguments) {
  TPty pty;
  ASSERT_TRUE(pty.Ok());
  TRun run = RunCli("connect --port " + pty.slave + " --timeout 1");
  EXPECT_EQ(run.status, 2) << run.out;
  run = RunCli("connect --port /nonexistent/tty");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("COM Open - port /nonexistent/tty cann't be opened"), std::string::npos) << run.out;
  EXPECT_EQ(RunCli("connect").status, 64);
  EXPECT_EQ(RunCli("connect --port COM0").status, 64);
  EXPECT_EQ(RunCli("connect --port 3 --timeout x").status, 64);
}

TEST(CliLink, PortsListsLinkedDevices) {
  TPty pty;
  ASSERT_TRUE(pty.Ok());
  char pattern[] = "/tmp/rizavazi-cli-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  fs::create_directories(home / "ports");
  fs::create_symlink(pty.slave, home / "ports" / "com201");
  const TRun run = RunCli("ports", "RIZAVAZI_HOME=" + home.string());
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("COM201 " + pty.slave + "\n"), std::string::npos) << run.out;
  fs::remove_all(home);
}

}  // namespace
