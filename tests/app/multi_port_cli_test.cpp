// rizavazi-cli upload and download over several ports at once, against three
// zeksim units: every unit gets the whole job, the closing table names each
// port with its unit's serial, and one unit whose cable is pulled halfway
// fails alone while the others finish.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "image/hex_file.h"
#include "tests/support/zeksim_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCom = 230;
constexpr int kUnits = 3;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A line that begins with `port` and then holds `part` (columns are as wide as the longest port).
bool HasLine(const std::string& text, const std::string& port, const std::string& part) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(port + " ", 0) == 0 && Has(line, part)) return true;
  return false;
}

std::vector<uint8_t> Pattern(int n, int seed) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 13 + seed) % 251);
  return v;
}

// Serial numbers told apart by their random byte and station: "240312-101530-00Ns" for unit N.
std::string SerialSetting(int unit) {
  char text[40];
  std::snprintf(text, sizeof text, "serial=%02X%02X1E0F0A0C0318", 0x5A + unit, unit + 1);
  return text;
}
std::string SerialText(int unit) {
  char text[40];
  std::snprintf(text, sizeof text, "240312-101530-00%i%02x", unit + 1, 0x5A + unit);
  return text;
}

struct TMultiPortTest : ::testing::Test {
  void SetUp() override {
    home = fs::temp_directory_path() / ("multi_port_cli_" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    file = home / "261212A_holmet2_v81.hex";
    THexFile hex(0x8000);
    std::memcpy(hex.data.get(), firmware.data(), firmware.size());
    ASSERT_EQ(hex.StoreHex(file), 0) << hex.errorText;
  }
  void TearDown() override {
    units.clear();  // they write their dumps on the way out
    fs::remove_all(home);
  }

  // Three locked units; `extra[i]` adds options to unit i.
  void StartUnits(const std::vector<std::vector<std::string>>& extra = {}) {
    for (int i = 0; i < kUnits; ++i) {
      std::vector<std::string> args = {"--preset", "m328", "--set", "lock=0xFC", "--set", SerialSetting(i),
                                       "--dump-hex", Dump(i).string()};
      if (static_cast<size_t>(i) < extra.size()) args.insert(args.end(), extra[i].begin(), extra[i].end());
      units.push_back(std::make_unique<TZeksimProcess>(home, kCom + i, args));
    }
  }
  std::string Ports() const {
    std::string ports;
    for (int i = 0; i < kUnits; ++i) ports += " --port COM" + std::to_string(kCom + i);
    return ports + " --timeout 10";
  }
  fs::path Dump(int unit) const { return home / ("unit" + std::to_string(unit) + ".hex"); }
  // The unit's flash after its zeksim has ended.
  std::vector<uint8_t> Flash(int unit) {
    EXPECT_EQ(units[static_cast<size_t>(unit)]->Stop(), 0);
    THexFile hex(0x8000);
    EXPECT_EQ(hex.LoadHex(Dump(unit)), 0) << hex.errorText;
    return std::vector<uint8_t>(hex.data.get(), hex.data.get() + firmware.size());
  }

  fs::path home, file;
  const std::vector<uint8_t> firmware = Pattern(0x7000, 3);  // the whole application area
  std::vector<std::unique_ptr<TZeksimProcess>> units;
};

TEST_F(TMultiPortTest, EveryUnitGetsTheWholeUpload) {
  StartUnits();
  const TCliRun run = RunCli(home, "upload --yes" + Ports() + " '" + file.string() + "'");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  for (int i = 0; i < kUnits; ++i) {
    const std::string port = "COM" + std::to_string(kCom + i);
    EXPECT_TRUE(Has(run.out, port + "  HEX succesfully uploaded\n")) << run.out;
    EXPECT_TRUE(Has(run.out, port + "  " + SerialText(i) + "  0 HEX succesfully uploaded\n")) << run.out;
    EXPECT_TRUE(Flash(i) == firmware) << "unit " << i;
  }
  EXPECT_TRUE(Has(run.out, "port    serial               result\n")) << run.out;
}

// The middle unit's cable is pulled after 100 page writes of the 225 its
// upload needs, however fast the machine is.
TEST_F(TMultiPortTest, APulledCableFailsItsUnitAlone) {
  StartUnits({{}, {"--silent-after-pages", "100"}, {}});
  const TCliRun run = RunCli(home, "upload --yes" + Ports() + " '" + file.string() + "'");
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "COM230  " + SerialText(0) + "  0 HEX succesfully uploaded\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "COM231  " + SerialText(1) + "  1 ")) << run.out;
  EXPECT_TRUE(Has(run.out, "COM232  " + SerialText(2) + "  0 HEX succesfully uploaded\n")) << run.out;
  EXPECT_TRUE(Flash(0) == firmware);
  EXPECT_TRUE(Flash(2) == firmware);
  const std::vector<uint8_t> pulled = Flash(1);
  // The first of the 100 page writes clears the run mark in the boot
  // section; 99 firmware pages follow before the pull.
  int samePages = 0;
  for (size_t at = 0; at < firmware.size(); at += 128)
    samePages += std::equal(firmware.begin() + at, firmware.begin() + at + 128, pulled.begin() + at);
  EXPECT_EQ(samePages, 99);
  EXPECT_FALSE(pulled == firmware);
}

TEST_F(TMultiPortTest, JsonEventsCarryTheirPort) {
  StartUnits();
  const TCliRun up = RunCli(home, "upload --yes --json" + Ports() + " '" + file.string() + "'");
  EXPECT_EQ(up.status, 0) << up.out << up.err;
  std::istringstream lines(up.out);
  int steps[kUnits] = {}, results[kUnits] = {}, summaries = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("{\"event\":\"summary\"", 0) == 0) {
      ++summaries;
      EXPECT_TRUE(Has(line, "\"exit\":0")) << line;
      for (int i = 0; i < kUnits; ++i)
        EXPECT_TRUE(Has(line, "{\"port\":\"COM" + std::to_string(kCom + i) + "\",\"serial\":\"" + SerialText(i) +
                                  "\",\"exit\":0"))
            << line;
      continue;
    }
    int unit = -1;
    for (int i = 0; i < kUnits; ++i)
      if (line.rfind("{\"port\":\"COM" + std::to_string(kCom + i) + "\",", 0) == 0) unit = i;
    ASSERT_GE(unit, 0) << "untagged: " << line;
    steps[unit] += Has(line, "\"event\":\"step\"");
    results[unit] += Has(line, "\"event\":\"result\"");
  }
  EXPECT_EQ(summaries, 1);
  for (int i = 0; i < kUnits; ++i) {
    EXPECT_GT(steps[i], 3) << "unit " << i;
    EXPECT_EQ(results[i], 1) << "unit " << i;
  }
}

// Each unit's firmware goes into a file of its own: the port's name before the extension.
TEST_F(TMultiPortTest, DownloadWritesOneFilePerPort) {
  StartUnits();
  const TCliRun up = RunCli(home, "upload --yes" + Ports() + " '" + file.string() + "'");
  ASSERT_EQ(up.status, 0) << up.out << up.err;
  const TCliRun down = RunCli(home, "download" + Ports() + " '" + (home / "down.hex").string() + "'");
  EXPECT_EQ(down.status, 0) << down.out << down.err;
  for (int i = 0; i < kUnits; ++i) {
    const std::string port = "COM" + std::to_string(kCom + i);
    EXPECT_TRUE(Has(down.out, port + "  " + SerialText(i) + "  0 HEX succesfully stored\n")) << down.out;
    THexFile hex(0x8000);
    ASSERT_EQ(hex.LoadHex(home / ("down_" + port + ".hex")), 0) << hex.errorText;
    EXPECT_EQ(0, std::memcmp(hex.data.get(), firmware.data(), firmware.size())) << port;
  }
}

// Every unit's head, each line tagged with its port; a port with nothing
// behind it fails alone and gives the run its exit status.
TEST_F(TMultiPortTest, InfoShowsEveryUnitAndAnEmptyPortFailsAlone) {
  StartUnits();
  const TCliRun run = RunCli(home, "info" + Ports() + " --port /dev/rizavazi-no-such-tty");
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  for (int i = 0; i < kUnits; ++i) {
    const std::string port = "COM" + std::to_string(kCom + i);
    EXPECT_TRUE(HasLine(run.out, port, "  Serial number:       " + SerialText(i))) << run.out;
    EXPECT_TRUE(HasLine(run.out, port, SerialText(i) + "  0 Ignition connected")) << run.out;
  }
  EXPECT_TRUE(HasLine(run.out, "/dev/rizavazi-no-such-tty", " -   ")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "/dev/rizavazi-no-such-tty", "  2 COM Open - port")) << run.out;
}

// Every port of a run writes its own lines into the one communication log:
// each line names its port, and one port's exchange never lands inside a line
// of another.
TEST_F(TMultiPortTest, TheLogOfSeveralPortsNamesThePortOnEveryLine) {
  StartUnits();
  const TRun run = RunShell("cd '" + home.string() + "' && RIZAVAZI_HOME='" + home.string() + "' '" + RIZAVAZI_CLI +
                            "' info --log" + Ports() + " 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  std::ifstream in(home / "log.log");
  std::string line;
  std::vector<int> lines(kUnits, 0);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    int owner = -1;
    for (int i = 0; i < kUnits; ++i)
      if (line.rfind("COM" + std::to_string(kCom + i) + " ", 0) == 0) owner = i;
    ASSERT_GE(owner, 0) << "a line without its port: " << line;
    ++lines[owner];
    for (int i = 0; i < kUnits; ++i)
      if (i != owner) { EXPECT_EQ(line.find("COM" + std::to_string(kCom + i)), std::string::npos) << line; }
  }
  for (int i = 0; i < kUnits; ++i) EXPECT_GT(lines[i], 5) << "COM" << kCom + i;
}

}  // namespace
