// rizavazi-cli decides its start mode from its own file before any verb runs.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <string>

#include "archive/qaven.h"
#include "tests/archive/archive_test_util.h"

namespace {

// A copy of rizavazi-cli under `name`, with `entries` (empty files) appended as an archive.
std::string CopyOfCli(const CScratchDir& dir, const std::string& name, const std::vector<std::string>& entries) {
  std::string copy = dir.File(name);
  std::filesystem::copy_file(RIZAVAZI_CLI_PATH, copy);
  if (!entries.empty()) {
    CQaven archive;
    EXPECT_EQ(archive.Open(copy.c_str(), true), QAVEN_OPEN_NO_ARCHIVE);
    for (const std::string& entry : entries) EXPECT_EQ(archive.AddEmptyFile("", entry.c_str()), 0);
    EXPECT_EQ(archive.Save(), 0);
  }
  return copy;
}

TEST(CliStartup, OwnFileDecidesTheModeBeforeTheVerb) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    int status;
    const char* output;
  } cases[] = {
      {"261212a_rizavazi-cli", {}, 0, "start mode: normal\nincluded HEX: \nbuild mark: 261212a\n"},
      {"rizavazi-cli", {}, 0, "start mode: normal\nincluded HEX: \nbuild mark: \n"},
      {"rizavazi-cli", {"200114b_name.hex", "261212a_ZEK.exe"}, 0,
       "start mode: updater\nincluded HEX: 200114b_name.hex\nbuild mark: 261212a\n"},
      {"rizavazi-cli", {"test2.tst"}, 0, "start mode: fuse tester\nincluded HEX: \nbuild mark: \n"},
      // A program file that can never work is a failure, not a success.
      {"rizavazi-cli", {"readme.txt"}, 1, "Error: Application is corrupted !!!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(c.entries.empty() ? "" : " with " + c.entries[0]));
    CScratchDir dir;
    TRun run = RunCommand(CopyOfCli(dir, c.name, c.entries) + " startup");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.output);
  }
}

TEST(CliStartup, ProgramFileHoldsNoWholeMarker) {
  // A marker kept whole in the program could sit on a 256-byte boundary and
  // make every plain copy look like a corrupted updater.
  TBytes program = ReadBytes(RIZAVAZI_CLI_PATH);
  TBytes marker = MarkerBytes();
  ASSERT_GT(program.size(), 1000u);
  EXPECT_EQ(std::search(program.begin(), program.end(), marker.begin(), marker.end()), program.end());
}

}  // namespace
