// An updater built by rizavazi-cli from a copy of itself starts as an updater
// and reads its firmware from its own archive.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "archive/updater_builder.h"
#include "tests/archive/archive_test_util.h"
#include "tests/archive/hex_text.h"

namespace {

// Each fixture owns a fresh scratch directory that `CScratchDir` removes with everything in it
// when the test ends. `Copy` places the built program there under `name`. The leading "261212a_"
// of that name is what later shows up as "build mark: 261212a", and a name without it leaves the
// mark empty. `Hex` writes `text` as a file called `name` in the same directory.
struct TCliFixture {
  CScratchDir dir;
  std::string Copy(const std::string& name) {
    std::string copy = dir.File(name);
    std::filesystem::copy_file(RIZAVAZI_CLI_PATH, copy);
    return copy;
  }
  std::string Hex(const std::string& name, const std::string& text) {
    std::string path = dir.File(name);
    WriteBytes(path, TBytes(text.begin(), text.end()));
    return path;
  }
};

TEST(CliUpdater, BuiltUpdaterStartsInUpdaterModeWithTheRightNames) {
  TCliFixture f;
  std::string cli = f.Copy("261212a_rizavazi-cli");
  std::string hex = f.Hex("200114b_holmet.hex", IntelHexText(0x80, 12));
  // The updater's name comes from the HEX name: "200114b_holmet.hex" becomes
  // "200114b_holmet_uploader.exe", written next to the HEX file.
  TRun build = RunCommand(cli + " updater " + hex);
  ASSERT_EQ(build.status, 0) << build.out;
  std::string updater = f.dir.File("200114b_holmet_uploader.exe");
  EXPECT_EQ(build.out, "UPLOADER succesfully created\naccepted for: 0x0067(holmet) 0x0109(holmet) \nwritten " +
                           updater + "\n");
  // The updater reports the HEX it carries and the build mark of the program that built it, not a
  // mark of its own file name.
  TRun started = RunCommand(updater + " startup");
  EXPECT_EQ(started.status, 0);
  EXPECT_EQ(started.out, "start mode: updater\nincluded HEX: 200114b_holmet.hex\nbuild mark: 261212a\n");
  TRun listed = RunCommand(cli + " archive list " + updater);
  EXPECT_EQ(listed.status, 0);
  // Archive entries are listed with a leading backslash. The second entry joins the builder's mark
  // to "_ZEK.exe".
  EXPECT_NE(listed.out.find("\\200114b_holmet.hex"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\\261212a_ZEK.exe"), std::string::npos) << listed.out;
}

// An updater offers what its window offers: converting other files is not
// among it, and it is refused before anything is read or written.
TEST(CliUpdater, UpdaterLeavesOtherFilesAlone) {
  TCliFixture f;
  std::string cli = f.Copy("261212a_rizavazi-cli");
  std::string hex = f.Hex("200114b_holmet.hex", IntelHexText(0x200, 30));
  std::string other = f.Hex("other.hex", IntelHexText(0x40, 7));
  ASSERT_EQ(RunCommand(cli + " updater " + hex).status, 0);
  std::string fromUpdater = f.dir.File("updater.hex");
  TRun converted = RunCommand(f.dir.File("200114b_holmet_uploader.exe") + " convert " + other + " " + fromUpdater);
  // The refusal exits with status 64, and the target file must not exist afterwards. That shows
  // the verb was stopped before any output was written.
  EXPECT_EQ(converted.status, 64) << converted.out;
  EXPECT_NE(converted.out.find("'convert' is not offered by a special updater"), std::string::npos) << converted.out;
  EXPECT_FALSE(std::filesystem::exists(fromUpdater));
}

// The only difference from the accepted name is the capital "B" in the mark. The build fails with
// status 1, and no updater file is left behind.
TEST(CliUpdater, NameTheUpdaterCouldNotStartWithIsRefused) {
  TCliFixture f;
  std::string cli = f.Copy("261212a_rizavazi-cli");
  std::string hex = f.Hex("200114B_holmet.hex", IntelHexText(0, 2));
  TRun build = RunCommand(cli + " updater " + hex);
  EXPECT_EQ(build.status, 1);
  EXPECT_NE(build.out.find("Error: Hex name not accepted\n200114B_holmet.hex\nan updater carrying it could never "
                           "start: it must start with six digits"),
            std::string::npos)
      << build.out;
  EXPECT_FALSE(std::filesystem::exists(f.dir.File("200114B_holmet_uploader.exe")));
}

TEST(CliUpdater, DemonstrationFirmwareMakesAnUpdaterThatStarts) {
#ifndef RIZAVAZI_DEMO_HEX
  GTEST_SKIP() << "the demonstration firmware is built only with the AVR cross compiler";
#else
  TCliFixture f;
  std::string cli = f.Copy("261212a_rizavazi-cli");
  const std::string name = std::filesystem::path(RIZAVAZI_DEMO_HEX).filename().string();
  std::filesystem::copy_file(RIZAVAZI_DEMO_HEX, f.dir.File(name));
  TRun build = RunCommand(cli + " updater " + f.dir.File(name));
  ASSERT_EQ(build.status, 0) << build.out;
  // `UpdaterOutputPath` gives the same path the build just wrote, so the test does not spell out
  // the name of the firmware under test.
  TRun started = RunCommand(UpdaterOutputPath(f.dir.File(name)) + " startup");
  EXPECT_EQ(started.status, 0) << started.out;
  EXPECT_EQ(started.out, "start mode: updater\nincluded HEX: " + name + "\nbuild mark: 261212a\n");
#endif
}

// The copy is named without a "yymmddx" prefix, so the refusal names the program's own path and no
// updater is written.
TEST(CliUpdater, ProgramWithoutMarkRefuses) {
  TCliFixture f;
  std::string cli = f.Copy("rizavazi-cli");
  std::string hex = f.Hex("200114b_holmet.hex", IntelHexText(0, 2));
  TRun build = RunCommand(cli + " updater " + hex);
  EXPECT_EQ(build.status, 1);
  EXPECT_EQ(build.out, "Error: Exe name missing version mark - yymmddx\n" + cli + "\n");
  EXPECT_FALSE(std::filesystem::exists(f.dir.File("200114b_holmet_uploader.exe")));
}

}  // namespace
