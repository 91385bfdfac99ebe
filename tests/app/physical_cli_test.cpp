// What a workbench does to a production-line script: the unit restarts in the
// middle of a job (its supply dips), the adapter is pulled. The script gets a
// failure with the reason within seconds, never a success, never a hang, and
// never "Deathlock" after an ordinary failure.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/zeksim_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCom = 226;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A firmware over the first 0x6000 bytes of an ATmega328 with the name its
// hardware takes.
fs::path WriteFirmware(const fs::path& home) {
  const fs::path firmware = home / "261212a_holmet2_v81.hex";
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
  if (std::FILE* f = std::fopen(firmware.c_str(), "w")) {
    std::fputs(hex.c_str(), f);
    std::fclose(f);
  }
  return firmware;
}

// The data records of an Intel HEX file from 0 to `end`, one line each
// whatever its line end; two files hold the same bytes there when these
// agree (both are written 16 bytes a line from 0, erased lines left out).
std::string HexRecordsBelow(const fs::path& file, int end) {
  std::string records;
  if (std::FILE* f = std::fopen(file.c_str(), "r")) {
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, f)) {
      unsigned address = 0;
      std::string record = buffer;
      while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.pop_back();
      if (std::sscanf(buffer, ":10%4x00", &address) == 1 && static_cast<int>(address) < end) records += record + "\n";
    }
    std::fclose(f);
  }
  return records;
}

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

// On a real terminal, what the line lets through is caught, a unit that
// announces again and again after a restart does not hold the upload, and a
// unit other than the checked one gets nothing written:
//  - a page the unit takes changed and acknowledges: found by the read-back,
//    the unit holds the file; with --no-verify the upload succeeds over the
//    wrong page (what skipping costs);
//  - a NACK the line makes into the expected ACK: the page is written again;
//  - a restart mid-upload of a unit that announces every 200 ms: the upload
//    ends with the restart named, not after a minute and a half of announces;
//  - another unit answering the job's head read: exit 3, nothing written.
TEST_F(PhysicalCli, TheUnitWrittenIsTheUnitCheckedAndHoldsTheFile) {
  struct Case {
    const char* name;
    std::vector<std::string> unit;
    const char* options;
    int status;
    const char* said;
    enum { kHoldsFile, kDiffers, kUnchanged, kNotJudged } flash;
  } cases[] = {
      {"a page taken changed", {"--unseen-change", "request:8:6:5"}, "", 0, "HEX succesfully uploaded", Case::kHoldsFile},
      {"a page taken changed, --no-verify", {"--unseen-change", "request:8:6:5"}, " --no-verify", 0,
       "HEX succesfully uploaded", Case::kDiffers},
      {"a NACK made into the expected ACK", {"--nack-as-ack", "8:6"}, "", 0, "HEX succesfully uploaded",
       Case::kHoldsFile},
      {"a restart of a unit that announces every 200 ms", {"--announce-every", "200", "--restart-at", "8:10"}, "", 1,
       "Unit restarted - UNFINISHED...", Case::kNotJudged},
      {"another unit answers the job's head read",
       {"--swap-at", "1:2", "--swap-set", "serial=0102030405060708"},
       "",
       3,
       "Another unit - nothing written...\nanother unit answered: checks were made for HW key 0x",
       Case::kUnchanged},
  };
  const fs::path firmware = WriteFirmware(home);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path before = home / "before.hex", after = home / "after.hex";
    {
      // What the unit holds before, for the case that must change nothing.
      TZeksimProcess probe(home, kCom, {"--preset", "m328", "--dump-hex", before.string()});
      ASSERT_TRUE(probe.Serving());
    }
    std::vector<std::string> args = {"--preset", "m328", "--set", "lock=0xFC", "--dump-hex", after.string()};
    args.insert(args.end(), c.unit.begin(), c.unit.end());
    TZeksimProcess sim(home, kCom, args);
    ASSERT_TRUE(sim.Serving());
    const auto t0 = std::chrono::steady_clock::now();
    const TCliRun run = RunProgram(home, RIZAVAZI_CLI,
                                   "upload '" + firmware.string() + "' --yes --port COM" + std::to_string(kCom) +
                                       " --timeout 10" + c.options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(sim.Stop(), 0);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(Has(run.out + run.err, c.said)) << run.out << run.err;
    // A hang guard, not a speed target: the announces used to hold the
    // upload for over a minute and a half.
    EXPECT_LT(seconds, 60.0);
    const std::string wanted = HexRecordsBelow(firmware, 0x6000);
    const std::string held = HexRecordsBelow(after, 0x6000);
    ASSERT_FALSE(held.empty()) << "the unit's flash was not dumped";
    if (c.flash == Case::kHoldsFile) {
      EXPECT_EQ(held, wanted);
    }
    if (c.flash == Case::kDiffers) {
      EXPECT_NE(held, wanted);
      EXPECT_TRUE(Has(run.out, "not verified: the pages written were not read back (--no-verify)")) << run.out;
    }
    if (c.flash == Case::kUnchanged) {
      EXPECT_EQ(held, HexRecordsBelow(before, 0x6000));
      EXPECT_TRUE(Has(run.err, "the unit on the line now: HW key 0x")) << run.err;
    }
  }
}

// A page answer of a download changed past its checksum on a real terminal:
// read twice, the stored file holds what the unit holds; read once
// (--no-verify), the file holds the changed byte and the download still
// reports success, which is what skipping costs.
TEST_F(PhysicalCli, ADownloadStoresWhatTheUnitHoldsWhenEachPageIsReadTwice) {
  for (const char* options : {"", " --no-verify"}) {
    SCOPED_TRACE(options[0] ? options : "checked");
    const fs::path held = home / "held.hex", down = home / "down.hex";
    TZeksimProcess sim(home, kCom, {"--preset", "m328", "--dump-hex", held.string(), "--unseen-change", "answer:9:40:17"});
    ASSERT_TRUE(sim.Serving());
    const TCliRun run = RunProgram(home, RIZAVAZI_CLI,
                                   "download '" + down.string() + "' --port COM" + std::to_string(kCom) +
                                       " --timeout 10" + options);
    ASSERT_EQ(sim.Stop(), 0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "HEX succesfully stored")) << run.out << run.err;
    // The download keeps the application area; the unit's dump goes on to
    // its bootloader.
    const std::string stored = HexRecordsBelow(down, 0x7000), unit = HexRecordsBelow(held, 0x7000);
    ASSERT_FALSE(unit.empty());
    if (options[0]) {
      EXPECT_NE(stored, unit);
      EXPECT_TRUE(Has(run.out, "not verified: each page was read once (--no-verify)")) << run.out;
    } else {
      EXPECT_EQ(stored, unit);
    }
  }
}

// The adapter is pulled (the unit's pseudo-terminal hangs up) in the middle
// of an upload.
TEST_F(PhysicalCli, APulledAdapterEndsTheUploadWithThePortNamed) {
  const fs::path firmware = WriteFirmware(home);
  ASSERT_TRUE(fs::exists(firmware));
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
