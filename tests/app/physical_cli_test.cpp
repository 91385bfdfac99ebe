// What a workbench does to a production-line script: the unit restarts in the
// middle of a job (its supply dips), the adapter is pulled. The script gets a
// failure with the reason within seconds, never a success, never a hang, and
// never "Deathlock" after an ordinary failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/zeksim_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCom = 226;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct PhysicalCli : ::testing::Test {
  void SetUp() override {
    home = fs::temp_directory_path() / ("physical_cli_" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
  }
  void TearDown() override { fs::remove_all(home); }
  fs::path home;
};

// A restart during the head read of `info` (its 20th frame) and during a
// download: the job ends at once, with the restart named, and nothing is
// stored. The second unit restarts while the link runs at 115200, where the
// fresh unit, back at 57600, can only be silent.
TEST_F(PhysicalCli, ARestartDuringAJobEndsItWithTheReason) {
  struct Case {
    const char* restartAt;
    const char* verb;
    const char* said;
  } cases[] = {
      {"any:20", "info", "Unit restarted - read again...\nthe unit restarted during the head read"},
      {"9:40", "download", "the unit restarted during the download: nothing was stored; download again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    TZeksimProcess sim(home, kCom, {"--preset", "m328", "--restart-at", c.restartAt});
    ASSERT_TRUE(sim.Serving());
    const fs::path out = home / "down.hex";
    const std::string file = std::string(c.verb) == "download" ? " '" + out.string() + "'" : "";
    const TCliRun run =
        RunProgram(home, RIZAVAZI_CLI, std::string(c.verb) + file + " --port COM" + std::to_string(kCom) + " --timeout 5");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Has(run.err, c.said)) << run.err;
    EXPECT_FALSE(Has(run.err, "Deathlock")) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// The adapter is pulled (the unit's pseudo-terminal hangs up) in the middle
// of an upload.
TEST_F(PhysicalCli, APulledAdapterEndsTheUploadWithThePortNamed) {
  const fs::path firmware = home / "261212a_holmet2_v81.hex";
  {
    std::string hex;
    char line[64];
    for (int a = 0; a < 0x6000; a += 16) {
      int sum = 16 + (a >> 8) + (a & 0xFF);
      std::snprintf(line, sizeof line, ":10%04X00", a);
      hex += line;
      for (int i = 0; i < 16; ++i) {
        const int b = (a + i * 7) & 0xFF;
        sum += b;
        std::snprintf(line, sizeof line, "%02X", b);
        hex += line;
      }
      std::snprintf(line, sizeof line, "%02X\n", (256 - (sum & 0xFF)) & 0xFF);
      hex += line;
    }
    hex += ":00000001FF\n";
    std::FILE* f = std::fopen(firmware.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(hex.c_str(), f);
    std::fclose(f);
  }
  TZeksimProcess sim(home, kCom, {"--preset", "m328", "--set", "lock=0xFC", "--realistic"});
  ASSERT_TRUE(sim.Serving());
  // The upload runs in the background; the unit's process ends once the
  // pages are being written.
  const fs::path events = home / "events.json";
  const std::string command = "'" + std::string(RIZAVAZI_CLI) + "' upload '" + firmware.string() +
                              "' --yes --json --port COM" + std::to_string(kCom) + " --timeout 10 >'" +
                              events.string() + "' & cli=\\$!; n=0; until grep -q 'Uploading firmware' '" +
                              events.string() + "' || [ \\$n -gt 400 ]; do sleep 0.05; n=\\$((n+1)); done; kill -TERM " +
                              std::to_string(sim.Pid()) + "; wait \\$cli";
  const TCliRun run = RunProgram(home, "/bin/sh", "-c \"" + command + "\"");
  sim.Stop();
  std::string json;
  if (std::FILE* f = std::fopen(events.c_str(), "r")) {
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, f)) json += buffer;
    std::fclose(f);
  }
  EXPECT_EQ(run.status, 1) << run.err << json;
  EXPECT_TRUE(Has(json, "\"message\":\"Uploading - comunication failed, UNFINISHED...\"")) << json;
  EXPECT_TRUE(Has(json, "\"detail\":\"COM port dismounted (COM" + std::to_string(kCom) + ")\"")) << json;
  EXPECT_FALSE(Has(run.err + json, "Deathlock")) << run.err;
}

}  // namespace
