// zeksim as an operator runs it: a separate process serving a pseudo-terminal
// that the link layer opens as COMn through the port links of the config
// directory.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/link_session.h"
#include "tests/support/result_print.h"
#include "tests/support/run_command.h"
#include "tests/support/zeksim_process.h"

namespace fs = std::filesystem;

namespace {

using TZeksim = TZeksimProcess;

struct TZeksimTest : ::testing::Test {
  void SetUp() override {
    home = fs::temp_directory_path() / ("zeksim_test_" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("RIZAVAZI_HOME", home.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(home); }
  bool Connect(CLinkSession& chan, int polls) {
    for (int i = 0; i < polls && !chan.Connected(); ++i) chan.ConnectLink();
    return chan.Connected();
  }
  fs::path home;
};

TEST_F(TZeksimTest, ConnectsAfterTheAnnounceAndKeepsWhatWasProgrammed) {
  const fs::path state = home / "unit.state", hex = home / "unit.hex";
  {
    TZeksim sim(home, 241, {"--preset", "m328", "--state", state.string(), "--dump-hex", hex.string()});
    ASSERT_TRUE(sim.Serving());
    CLinkSession chan;
    ASSERT_EQ(chan.OpenPort(241, 57600), 0) << chan.Exchange().Message();
    ASSERT_TRUE(Connect(chan, 3000));
    EXPECT_EQ(chan.Exchange().Link().how, CONNECTED_ANNOUNCE);
    chan.Port().SetReadTimeout(kReadWaitNormal);
    const std::vector<uint8_t> page(128, 0x3C);
    ASSERT_EQ(chan.Frames().WritePage(0x1000, 0xFFFFFFFFu, page.data(), 128), TFrameResult::kDone) << chan.Trace();
    // The head read's speed change: the unit follows, the port is reopened.
    EXPECT_EQ(chan.ChangeSpeed(1), 0);
    EXPECT_TRUE(chan.TryCon(0)) << chan.Trace();
    chan.CloseLink();
    EXPECT_EQ(sim.Stop(), 0);
  }
  std::ifstream dump(hex);
  std::string text((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
  std::string record = ":10100000";
  for (int i = 0; i < 16; ++i) record += "3C";
  EXPECT_NE(text.find(record), std::string::npos) << "the page written shows in the HEX dump";
  ASSERT_TRUE(fs::exists(state));

  // The saved state comes back in the next run.
  TZeksim again(home, 241, {"--preset", "m328", "--state", state.string()});
  CLinkSession chan;
  ASSERT_EQ(chan.OpenPort(241, 57600), 0);
  ASSERT_TRUE(Connect(chan, 3000));
  chan.Port().SetReadTimeout(kReadWaitNormal);
  ASSERT_EQ(chan.Frames().ReadPage(0x1000, 128), TFrameResult::kDone) << chan.Trace();
  EXPECT_EQ(std::vector<uint8_t>(chan.Reply(), chan.Reply() + 128), std::vector<uint8_t>(128, 0x3C));
}

// What `rizavazi-cli connect` prints about the zeksim on COMcom, and its exit code.
TRun CliConnect(int com) { return RunShell(std::string(CLI_PATH) + " connect --port COM" + std::to_string(com) + " --wait 20"); }

TEST_F(TZeksimTest, CliConnectsToEveryPresetAndToRunningUnitsAtBothSpeeds) {
#if defined(__SANITIZE_THREAD__)
  // How the link is found depends on the unit answering within the host's
  // 1 ms windows, across two processes; ThreadSanitizer slows both far past
  // that. The in-process conformance tests cover the procedure under it.
  GTEST_SKIP() << "1 ms answer windows do not hold under ThreadSanitizer";
#endif
  struct TCase {
    std::vector<std::string> args;
    const char* found;
  };
  std::vector<TCase> cases;
  for (const char* preset : {"m328", "m128", "m32-basic", "avr-probe", "dspic4011", "sh7047", "samc21", "tunnel"})
    cases.push_back({{"--preset", preset}, "after its announce"});
  cases.push_back({{"--preset", "dspic4011", "--already-running", "57600"}, "running, at 57600 baud"});
  cases.push_back({{"--preset", "sh7047", "--already-running", "115200"}, "running, at 115200 baud"});
  int com = 243;
  for (const TCase& c : cases) {
    TZeksim sim(home, com, c.args);
    ASSERT_TRUE(sim.Serving()) << c.args[1];
    const TRun run = CliConnect(com);
    const std::string& out = run.out;
    EXPECT_EQ(run.status, 0) << c.args[1] << ": " << out;
    EXPECT_NE(out.find(c.found), std::string::npos) << c.args[1] << ": " << out;
    ++com;
  }
}

// A second zeksim on a COM number in use would take the link over and, when
// it ended, remove it: the first unit, still running, would be unreachable.
// It is refused and named; a link whose terminal is gone is taken over, and
// a link to a device is left alone.
TEST_F(TZeksimTest, AComNumberInUseIsRefusedAndTheUnitOnItKeepsIt) {
  const fs::path link = home / "ports" / "com240";
  TZeksim first(home, 240, {"--preset", "m328"});
  ASSERT_TRUE(first.Serving());
  const fs::path terminal = fs::read_symlink(link);
  const std::string zeksim = std::string(ZEKSIM_PATH) + " --preset m128 --com ";
  const TRun second = RunShell(zeksim + "240 2>&1");
  EXPECT_EQ(second.status, 2) << second.out;
  EXPECT_EQ(second.out, "zeksim: COM240 is served by zeksim (pid " + std::to_string(first.Pid()) + ") on " +
                            terminal.string() + ": choose another --com, or end that one first (kill " +
                            std::to_string(first.Pid()) + ")\n");
  EXPECT_EQ(fs::read_symlink(link), terminal) << "the link still names the first unit";
  const TRun connect = CliConnect(240);
  EXPECT_EQ(connect.status, 0) << connect.out;

  // Left behind by a unit that was killed: its terminal is gone.
  fs::create_directories(home / "ports");
  fs::create_symlink("/dev/pts/999999", home / "ports" / "com239");
  TZeksim after(home, 239, {"--preset", "m328"});
  EXPECT_NE(fs::read_symlink(home / "ports" / "com239"), "/dev/pts/999999") << "taken over";

  // An operator's name for a device (a USB adapter's by-id name, here /dev/null).
  fs::create_symlink("/dev/null", home / "ports" / "com238");
  const TRun onDevice = RunShell(zeksim + "238 2>&1");
  EXPECT_EQ(onDevice.status, 2) << onDevice.out;
  EXPECT_NE(onDevice.out.find("zeksim: COM238 names /dev/null"), std::string::npos) << onDevice.out;
  EXPECT_EQ(fs::read_symlink(home / "ports" / "com238"), "/dev/null");
}

// The chosen rate over a pseudo-terminal, as an operator's script runs it:
// the unit follows up to its highest rate and refuses above it; the CLI says
// at which rate it ran, and the firmware read is the same at every rate.
TEST_F(TZeksimTest, CliSpeedRunsAtTheChosenRateOrFallsBackWhereTheUnitRefuses) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "1 ms answer windows do not hold under ThreadSanitizer";
#endif
  TZeksim sim(home, 251, {"--preset", "m328", "--pacing", "--max-rate", "500000"});
  ASSERT_TRUE(sim.Serving());
  struct TCase {
    const char* speed;  // "" for none
    const char* says;   // "" for nothing about the rate
  } cases[] = {
      {"500000", "Line at 500000 baud\n"},
      {"1000000", "Line at 115200 baud: the unit refused 1000000 baud\n"},
      {"", ""},
  };
  std::string first;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.speed);
    const fs::path out = home / (std::string("down") + c.speed + ".hex");
    const TRun run = RunShell(std::string(CLI_PATH) + " download --port COM251 --timeout 20 " +
                              (*c.speed ? std::string("--speed ") + c.speed + " " : std::string()) + out.string() +
                              " 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    if (*c.says)
      EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    else
      EXPECT_EQ(run.out.find("Line at"), std::string::npos) << run.out;
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GT(text.size(), 1000u);
    if (first.empty()) first = text;
    EXPECT_EQ(text, first) << "the same firmware at every rate";
  }
  const TRun refused = RunShell(std::string(CLI_PATH) + " download --port COM251 --speed 230400 x.hex 2>&1");
  EXPECT_EQ(refused.status, 64);
  EXPECT_NE(refused.out.find("use one of 57600, 115200, 250000, 345500, 500000, 691000, 1000000"), std::string::npos)
      << refused.out;
}

}  // namespace
