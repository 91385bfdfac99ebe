// rizavazi-cli check-name: the flags in words and the exit status.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include "tests/support/run_command.h"

namespace {

// Stderr is merged into stdout, so run.out also holds usage and error text.
TRun Cli(const std::string& arguments) { return RunShell(std::string(RIZAVAZI_CLI) + " " + arguments + " 2>&1"); }

// The expected lines show flags as a sum of bits named in words: 1 older, 2 wrong customer, 4
// wrong hardware, 8 bootloader. For example, 5 is 4 + 1 and 9 is 8 + 1. Status is 0 only when
// flags is 0, and 3 otherwise.
TEST(CheckNameCli, FlagsInWords) {
  struct {
    const char* arguments;
    int status;
    // Matched as a substring, so "(bootloader)\n" passes whatever number comes before it.
    const char* flagsLine;
  } cases[] = {
      {"/fw/240315A_holmet2_v81_B.hex --key 0x0085 --customer B", 0, "flags:     0 (suits the unit)\n"},
      {"/fw/240315A_holmet2_v81_B.hex --key 0x0085 --customer 202", 3, "flags:     2 (wrong customer)\n"},
      {"/fw/240315A_holmet2_v81_B.hex --key 0x0086 --customer B", 3, "flags:     4 (wrong hardware)\n"},
      {"/fw/240315A_holmet2_v811.hex --key 133", 3, "flags:     4 (wrong hardware)\n"},
      {"bootloader_m128.hex --key 0x0085", 3, "(bootloader)\n"},  // a bare name is still a path
      {"/fw/240315B_holmet2_v81.hex --key 0x0085 --mark 240315A+", 3, "flags:     1 (older)\n"},
      // A name that names other hardware is not judged for its customer.
      {"/fw/240315A_holmet2_v86_C.hex --key 0x0085 --customer b --mark 240316A", 3,
       "flags:     5 (wrong hardware, older)\n"},
      {"/fw/bl128w.hex --key 0x0085 --mark 240316A", 3, "flags:     9 (bootloader, older)\n"},
  };
  for (const auto& c : cases) {
    const TRun run = Cli(std::string("check-name ") + c.arguments);
    // Each failure prints the arguments and the full output.
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.out;
    EXPECT_NE(run.out.find(c.flagsLine), std::string::npos) << c.arguments << "\n" << run.out;
  }
}

TEST(CheckNameCli, UsageErrors) {
  // Every case must exit 64: one lacks --key, one lacks the path, and three give a value the tool
  // rejects.
  for (const char* arguments : {"check-name /fw/a.hex", "check-name --key 0x85", "check-name /fw/a.hex --key 0x10000",
                                "check-name /fw/a.hex --key 1 --mark 241301A", "check-name /fw/a.hex --key 1 --customer ab"}) {
    const TRun run = Cli(arguments);
    EXPECT_EQ(run.status, 64) << arguments << "\n" << run.out;
    EXPECT_NE(run.out.find("usage: rizavazi-cli check-name"), std::string::npos) << arguments;
  }
  // The help text has to name the flags in the same words.
  const TRun help = Cli("help check-name");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("wrong customer"), std::string::npos);
}

}  // namespace
