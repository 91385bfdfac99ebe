// rizavazi-cli doctor on this machine: only a port that cannot be there
// makes a predictable finding, and it must block and carry its fix.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include "tests/support/run_command.h"

namespace {

TRun Cli(const std::string& arguments) { return RunShell(std::string(RIZAVAZI_CLI) + " " + arguments + " 2>&1"); }

TEST(DoctorCli, MissingPortBlocksWithItsFix) {
  // A device path that cannot exist is the only finding that is the same on every machine.
  const TRun text = Cli("doctor --port /dev/rizavazi-no-such-tty");
  EXPECT_EQ(text.status, 1) << text.out;
  // Both lines are matched as one string, so the fix must come on the very next line, indented
  // under the message.
  EXPECT_NE(text.out.find("BLOCKING  /dev/rizavazi-no-such-tty does not exist\n"
                          "          fix: plug the adapter in"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("1 finding blocks the use of rizavazi"), std::string::npos) << text.out;

  // The JSON form must exit with the same status, 1.
  const TRun json = Cli("doctor --json --port /dev/rizavazi-no-such-tty");
  EXPECT_EQ(json.status, 1) << json.out;
  // Using rfind at position 0 makes this a prefix check: the output must begin with the blocking
  // summary and then this finding.
  EXPECT_EQ(json.out.rfind("{\"blocking\":true,\"findings\":[{\"check\":\"port-present\",\"level\":\"blocking\"", 0), 0u)
      << json.out;
}

TEST(DoctorCli, UsageErrors) {
  // Each case must exit 64: an extra word, --port without a value, a rejected port name, and an
  // unknown flag.
  for (const char* arguments : {"doctor extra", "doctor --port", "doctor --port COM0", "doctor --bogus"}) {
    const TRun run = Cli(arguments);
    EXPECT_EQ(run.status, 64) << arguments << "\n" << run.out;
    EXPECT_NE(run.out.find("usage: rizavazi-cli doctor"), std::string::npos) << arguments << "\n" << run.out;
  }
}

}  // namespace
