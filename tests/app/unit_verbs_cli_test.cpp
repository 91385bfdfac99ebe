// The verbs that program and read a unit, run as a production-line script
// runs them against a zeksim unit: exit codes, the messages of success and
// failure, what ends up in the unit and in the files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cstring>
#include <fstream>

#include "image/hex_file.h"
#include "tests/support/zeksim_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCom = 220;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<uint8_t> Pattern(int n, int seed) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 13 + seed) % 251);
  return v;
}

struct TUnitVerbsTest : ::testing::Test {
  void SetUp() override {
    home = fs::temp_directory_path() / ("unit_verbs_cli_" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
  }
  void TearDown() override { fs::remove_all(home); }

  // A firmware file of `bytes` at address 0.
  fs::path Firmware(const std::string& name, const std::vector<uint8_t>& bytes) {
    THexFile hex(0x8000);
    std::memcpy(hex.data.get(), bytes.data(), bytes.size());
    const fs::path file = home / name;
    EXPECT_EQ(hex.StoreHex(file), 0) << hex.errorText;
    return file;
  }
  // The flash of a stopped zeksim's HEX dump.
  std::vector<uint8_t> Dump(const fs::path& file, uint32_t size) {
    THexFile hex(size);
    EXPECT_EQ(hex.LoadHex(file), 0) << hex.errorText;
    return std::vector<uint8_t>(hex.data.get(), hex.data.get() + size);
  }
  std::string Port(int com) const { return " --port COM" + std::to_string(com) + " --timeout 10"; }

  fs::path home;
};

TEST_F(TUnitVerbsTest, UploadWritesTheFirmwareAndTheTable) {
  const std::vector<uint8_t> firmware = Pattern(700, 1);  // five pages and a partial sixth
  const fs::path file = Firmware("261212A_holmet2_v81.hex", firmware);
  const fs::path dump = home / "unit.hex";
  {
    TZeksimProcess sim(home, kCom, {"--preset", "m328", "--set", "lock=0xFC", "--dump-hex", dump.string()});
    const TCliRun run = RunCli(home, "upload" + Port(kCom) + " '" + file.string() + "' --note 'line 7'");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "HEX succesfully uploaded\n") << run.err;
    const TCliRun info = RunCli(home, "info" + Port(kCom));
    EXPECT_TRUE(Has(info.out, "  Version of HEX:      261212A_\n")) << info.out;
    EXPECT_TRUE(Has(info.out, "  Note:                line 7\n")) << info.out;
    EXPECT_TRUE(Has(info.out, "  Serial number:       240312-101530-0015a\n")) << "kept: " << info.out;
    EXPECT_TRUE(Has(info.out, "  Booting:             Go to run (stable HEX loaded)\n")) << info.out;
    ASSERT_EQ(sim.Stop(), 0);
  }
  const std::vector<uint8_t> flash = Dump(dump, 0x8000);
  EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + 700), firmware);
  EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 700, flash.begin() + 768), std::vector<uint8_t>(68, 0xFF))
      << "the rest of the last page is erased";
}

TEST_F(TUnitVerbsTest, UploadJsonLinesFollowTheSteps) {
  const fs::path file = Firmware("261212A_Kesto3_v48.hex", Pattern(3000, 2));
  // BASIC: verified by read-back. Page times make every long step last long
  // enough to be seen; steps of no length (LOCK processor at level 0) may pass
  // between two looks.
  TZeksimProcess sim(home, kCom + 1, {"--preset", "m32-basic", "--page-times"});
  const TCliRun run = RunCli(home, "upload" + Port(kCom + 1) + " '" + file.string() + "' --json");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  size_t at = 0;
  for (const char* step : {"Read Head", "Uploading firmware", "Veryfying firmware", "Finish BOOT"}) {
    const size_t found = run.out.find(std::string("\"text\":\"") + step + "\"", at);
    EXPECT_NE(found, std::string::npos) << step << "\n" << run.out;
    if (found != std::string::npos) at = found;
  }
  EXPECT_TRUE(Has(run.out, "\"text\":\"Finish BOOT\",\"total\":1000,\"step\":0}")) << run.out;
  EXPECT_TRUE(Has(run.out, "{\"event\":\"result\",\"job\":\"upload\",\"result\":0,\"message\":\"HEX succesfully "
                           "uploaded\",\"detail\":\"\"}\n"))
      << run.out;
}

TEST_F(TUnitVerbsTest, UploadChecksAskAndRefuse) {
  const fs::path right = Firmware("261212A_holmet2_v81.hex", Pattern(300, 3));
  const fs::path other = Firmware("261212A_holmet2_race_v81.hex", Pattern(300, 4));
  const fs::path older = Firmware("230101A_holmet2_v81.hex", Pattern(300, 5));
  const fs::path broken = home / "261212A_holmet2_v91.hex";
  std::ofstream(broken) << ":10000000000102030405060708090A0B0C0D0E0F00\n:00000001FF\n";  // checksum wrong
  const fs::path notes = home / "notes.txt";
  std::ofstream(notes) << "Unit 15: firmware 261212a goes on next week\n";
  struct TCase {
    std::vector<std::string> unit;
    std::string arguments;
    int status;
    const char* out;
    const char* err;
  };
  const TCase cases[] = {
      {{"--set", "lock=0xFC"}, "'" + other.string() + "'", 3, "",
       "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???\nNo (no terminal"},
      {{"--set", "lock=0xFC"}, "'" + other.string() + "' --yes", 0, "HEX succesfully uploaded\n", "Yes (--yes)"},
      {{"--set", "lock=0xFC"}, "'" + older.string() + "'", 3, "",
       "You tray to upload an older version of HEX !!!\nProgram anyway ???"},
      // The refusal of an unlocked unit says what it means and what to do.
      {{"--unlocked"}, "'" + right.string() + "'", 3, "",
       "Ignition NOT Locked, programming disabled !\nthe unit's code protection (its lock bits) is off: units leave "
       "production locked"},
      {{}, "'" + right.string() + "'", 0, "HEX succesfully uploaded\n", ""},
      {{"--set", "lock=0xFC", "--set", "fuse=0:0xE2"}, "'" + right.string() + "'", 3, "",
       "Ignition FUSE error, programming disabled !\n"},
      {{"--set", "lock=0xFC"}, "'" + broken.string() + "'", 1, "", "HEX lodaing - failed...\nLoadHex: "},
      {{"--set", "lock=0xFC"}, "'" + (home / "missing.hex").string() + "'", 1, "", "Can't open file !\n"},
      // A text file is named, and said to be no firmware.
      {{}, "'" + notes.string() + "'", 1, "",
       "HEX lodaing - failed...\nLoadHex: Unexpected end of file !\nnotes.txt is neither Intel HEX nor S-record"},
  };
  int com = kCom + 21;  // to kCom + 29
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"--preset", "m328"};
    args.insert(args.end(), c.unit.begin(), c.unit.end());
    TZeksimProcess sim(home, com, args);
    const TCliRun run = RunCli(home, "upload" + Port(com) + " " + c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.out << run.err;
    EXPECT_EQ(run.out, c.out) << c.arguments << "\n" << run.err;
    EXPECT_TRUE(Has(run.err, c.err)) << c.arguments << "\n" << run.err;
    ++com;
  }
}

TEST_F(TUnitVerbsTest, DownloadEepromAndSingleBytes) {
  const int com = kCom + 10;
  const fs::path dump = home / "unit.hex";
  TZeksimProcess sim(home, com, {"--preset", "sh7047", "--dump-hex", dump.string()});
  const fs::path down = home / "down.hex";
  TCliRun run = RunCli(home, "download" + Port(com) + " '" + down.string() + "'");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "HEX succesfully stored\n");
  EXPECT_TRUE(fs::exists(down));
  run = RunCli(home, "download" + Port(com) + " /nonexistent/dir/x.hex");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "Storing HEX file - storing failed...\n")) << run.err;

  // 100 bytes from 0x3F0 into the EEPROM and back.
  const std::vector<uint8_t> bytes = Pattern(100, 6);
  const fs::path in = home / "in.bin", out = home / "out.bin";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 100);
  run = RunCli(home, "ee-write" + Port(com) + " --from 0x3F0 --to 0x4FF '" + in.string() + "'");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "EE data (BIN) succesfully uploaded\n");
  run = RunCli(home, "ee-read" + Port(com) + " --from 0x3F0 --to 0x453 '" + out.string() + "'");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "EE data (BIN) succesfully stored\n");
  std::ifstream readBack(out, std::ios::binary);
  const std::vector<uint8_t> got((std::istreambuf_iterator<char>(readBack)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, bytes);
  run = RunCli(home, "ee-write" + Port(com) + " --from 0 --to 9 '" + (home / "none.bin").string() + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "Loading BIN file - failed...\ncan't open file\n")) << run.err;
  // A range that holds nothing of the unit's EEPROM is one usage error, the
  // same for a read and a write, found before anything is sent; with --json
  // it is a line too.
  struct TRangeCase {
    const char* range;
    const char* message;
  } rangeCases[] = {
      {"--from 0x9000 --to 0x9010", "the range starts at 0x9000, beyond the unit's EEPROM of 32768 bytes"},
      {"--from 0x8000 --to 0x8010", "the range starts at 0x8000, beyond the unit's EEPROM of 32768 bytes"},
      {"--from 0x20 --to 0x10", "the range 0x20..0x10 is empty: --to lies before --from"},
  };
  for (const TRangeCase& c : rangeCases) {
    for (const char* verb : {"ee-read", "ee-write"}) {
      run = RunCli(home, verb + Port(com) + " " + c.range + " '" + in.string() + "' --json");
      EXPECT_EQ(run.status, 64) << verb << " " << c.range << "\n" << run.out << run.err;
      EXPECT_TRUE(Has(run.out, std::string("{\"event\":\"usage\",\"job\":\"") + verb + "\",\"message\":\"" +
                                   c.message + "\"}\n"))
          << verb << " " << c.range << "\n" << run.out;
    }
  }
  // A range that runs past the EEPROM is cut at its end, and the operator is
  // told to what.
  const fs::path tail = home / "tail.bin";
  run = RunCli(home, "ee-read" + Port(com) + " --from 0x7FF0 --to 0xFFFF '" + tail.string() + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "the range 0x7ff0..0xffff is cut to 0x7ff0..0x7fff: the unit's EEPROM holds 32768 bytes\n"
            "EE data (BIN) succesfully stored\n");
  EXPECT_EQ(fs::file_size(tail), 16u);
  run = RunCli(home, "ee-read" + Port(com) + " --from 0x7FF0 --to 0xFFFF '" + tail.string() + "' --json");
  EXPECT_TRUE(Has(run.out, "{\"event\":\"range\",\"from\":32752,\"to\":32767,\"text\":\"the range 0x7ff0..0xffff is "
                           "cut to 0x7ff0..0x7fff: the unit's EEPROM holds 32768 bytes\"}\n"))
      << run.out;
  run = RunCli(home, "ee-read" + Port(com) + " --from 0x8000 --to 0x8010 '" + out.string() + "'");
  EXPECT_EQ(run.status, 64);
  EXPECT_TRUE(Has(run.err, "rizavazi-cli ee-read: the range starts at 0x8000, beyond the unit's EEPROM of 32768 bytes\n"))
      << run.err;

  run = RunCli(home, "st" + Port(com) + " 0x1234 0x5a");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "[0x1234]=0x5a stored\n");
  run = RunCli(home, "ld" + Port(com) + " 4660 --json");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "\"message\":\"[0x1234]=0x5a\"")) << run.out;
  run = RunCli(home, "ld" + Port(com) + " 0x20000");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(Has(run.err, "LD [0x20000] failed: the unit did not answer the load\n")) << run.err;
  run = RunCli(home, "st" + Port(com) + " 0x20000 1");
  EXPECT_EQ(run.status, 1) << run.out;
  // SET_ADR of an SH-2 carries 32 bits: every ADDR the verbs take reaches the unit.
  run = RunCli(home, "ld" + Port(com) + " 0xFFFFFFFF");
  EXPECT_EQ(run.status, 1) << run.out << run.err;

  ASSERT_EQ(sim.Stop(), 0);
  THexFile downloaded(0x40000), unit(0x40000);
  ASSERT_EQ(downloaded.LoadHex(down), 0) << downloaded.errorText;
  ASSERT_EQ(unit.LoadHex(dump), 0) << unit.errorText;
  // The SH-2 download puts the application's own vector at 0 and leaves the table area out.
  EXPECT_EQ(0, std::memcmp(downloaded.data.get() + 4096, unit.data.get() + 4096, 0x3D000 - 4096));
}

// Problems with local files are found before the operator is asked to power
// the unit (no unit is even needed to find them), and every failure to open
// says which path and why, after the system's own text.
TEST_F(TUnitVerbsTest, LocalProblemsComeFirstAndSayWhy) {
  const fs::path broken = home / "261212A_holmet2_v91.hex";
  std::ofstream(broken) << ":10000000000102030405060708090A0B0C0D0E0F00\n:00000001FF\n";  // checksum wrong
  const std::string missing = (home / "missing.hex").string();
  const std::string gone = (home / "gone" / "out.hex").string();
  const std::string port = " --port COM199 --timeout 1";  // nothing behind it
  const std::string empty = (home / "empty.bin").string();
  std::ofstream{empty};
  const std::string uploadUsage =
      "rizavazi-cli upload --port P [--port P2 ...] [FILE | --auto DIR [--allow-older]] [--yes] "
      "[--no-verify | --verify] [--note TEXT] "
      "[--timeout S] [--log] [--json]";
  struct TCase {
    std::string arguments;
    int status;
    std::string err;
  } cases[] = {
      {"upload" + port + " '" + missing + "'", 1,
       "HEX lodaing - failed...\nLoadHex: Can't open file !\n" + missing + ": no such file or directory\n"},
      {"upload" + port + " '" + home.string() + "'", 1,
       "HEX lodaing - failed...\nLoadHex: Can't open file !\n" + home.string() + ": is a directory\n"},
      {"upload" + port + " '" + broken.string() + "'", 1, "HEX lodaing - failed...\nLoadHex: Checksum error (line:1) !\n"},
      {"download" + port + " '" + gone + "'", 1,
       "Storing HEX file - storing failed...\nStoreHex: Can't create file !\n" + gone + ": the directory " +
           (home / "gone").string() + " does not exist\n"},
      {"download" + port + " '" + home.string() + "'", 1,
       "Storing HEX file - storing failed...\nStoreHex: Can't create file !\n" + home.string() + ": is a directory\n"},
      {"ee-read" + port + " --from 0 --to 9 '" + gone + "'", 1,
       "Storing BIN file - storing failed...\ncan't open file\n" + gone + ": the directory " + (home / "gone").string() +
           " does not exist\n"},
      {"ee-write" + port + " --from 0 --to 9 '" + missing + "'", 1,
       "Loading BIN file - failed...\ncan't open file\n" + missing + ": no such file or directory\n"},
      {"ee-write" + port + " --from 0 --to 9 '" + empty + "'", 1,
       "Loading BIN file - failed...\n" + empty + ": the file is empty, there is nothing to write\n"},
      {"upload" + port + " '" + broken.string() + "' --note " + std::string(129, 'n'), 64,
       "rizavazi-cli upload: --note takes at most 128 bytes; this one has 129\nusage: " + uploadUsage + "\n"},

      {"info" + port, 2, "COM Open - port COM199 cann't be opened\nCOM199: no such device\n"},
      {"info --port '" + home.string() + "'", 2,
       "COM Open - port " + home.string() + " cann't be opened\n" + home.string() + ": is a directory\n"},
      // Every program holds /dev/null; none of them is named.
      {"info --port /dev/null", 2, "COM Open - port /dev/null cann't be opened\n/dev/null: not a serial port\n"},
      {"connect --port /dev/null", 2, "COM Open - port /dev/null cann't be opened\n/dev/null: not a serial port\n"},
  };
  for (const TCase& c : cases) {
    const TCliRun run = RunCli(home, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.out << run.err;
    EXPECT_EQ(run.err, c.err) << c.arguments;
  }
  // A communication log that cannot be written (here a directory of its
  // name) is refused before the operator is asked to power the unit.
  fs::create_directories(home / "log.log");
  const TRun logged = RunShell("cd '" + home.string() + "' && RIZAVAZI_HOME='" + home.string() + "' '" +
                               RIZAVAZI_CLI + "' info" + port + " --log 2>&1");
  EXPECT_EQ(logged.status, 64) << logged.out;
  EXPECT_EQ(logged.out,
            "rizavazi-cli info: --log: the communication log cannot be written: log.log: is a directory\nusage: "
            "rizavazi-cli info --port P [--port P2 ...] [--timeout S] [--tunnel] [--log] [--json]\n");
  // Asked for by the environment, it is said once for the whole run (two
  // ports here), and the run goes on without it.
  const TRun byEnvironment = RunShell("cd '" + home.string() + "' && RIZAVAZI_LOG=1 RIZAVAZI_HOME='" + home.string() +
                                     "' '" + RIZAVAZI_CLI + "' info --port /dev/null --port /dev/zero 2>&1");
  EXPECT_EQ(byEnvironment.status, 2) << byEnvironment.out;
  const std::string said =
      "rizavazi-cli: RIZAVAZI_LOG=1: the communication log cannot be written: log.log: is a directory; the run goes "
      "on without it\n";
  EXPECT_EQ(byEnvironment.out.find(said), 0u) << byEnvironment.out;
  EXPECT_EQ(byEnvironment.out.find(said, 1), std::string::npos) << "once\n" << byEnvironment.out;
  EXPECT_TRUE(Has(byEnvironment.out, "/dev/zero: not a serial port")) << byEnvironment.out;

  // A port another program holds is named with that program.
  const int com = kCom + 20;
  TZeksimProcess sim(home, com, {"--preset", "m328"});
  const int held = open((home / "ports" / ("com" + std::to_string(com))).c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  std::string self;
  std::getline(std::ifstream("/proc/self/comm"), self);
  const TCliRun run = RunCli(home, "info" + Port(com));
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_TRUE(Has(run.err, "cann't be opened\n")) << run.err;
  EXPECT_TRUE(Has(run.err, ": in use by " + self + " (pid " + std::to_string(getpid()) + ")\n")) << run.err;
  close(held);

  // A user outside the group that owns the port is told how to get in.
  if (geteuid() != 0 || access("/usr/sbin/runuser", X_OK) != 0) GTEST_SKIP() << "needs root and runuser";
  const TCliRun denied =
      RunProgram(home, "/usr/sbin/runuser", std::string("-u nobody -- '") + RIZAVAZI_CLI + "' info" + Port(com));
  EXPECT_EQ(denied.status, 2) << denied.out << denied.err;
  EXPECT_TRUE(Has(denied.err, ": permission denied; serial ports belong to the group dialout: sudo usermod -aG "
                              "dialout $USER, then log out and in again\n"))
      << denied.err;
}

// An address the unit's SET_ADR cannot carry is refused before it is sent:
// the unit would take its low bytes and store somewhere else.
TEST_F(TUnitVerbsTest, AddressesBeyondTheUnitAreRefusedBeforeAnythingIsSent) {
  const int com = kCom + 14;
  TZeksimProcess sim(home, com, {"--preset", "m328"});
  struct TCase {
    std::string arguments;
    int status;
    const char* text;
  } cases[] = {
      {"st" + Port(com) + " 0x10005 0x77", 64, "address 0x10005 is beyond what the unit can address (0..0xffff)"},
      {"ld" + Port(com) + " 0x10000", 64, "address 0x10000 is beyond what the unit can address (0..0xffff)"},
      {"ld" + Port(com) + " 5", 0, "[0x05]="},
  };
  for (const TCase& c : cases) {
    const TCliRun run = RunCli(home, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.out << run.err;
    EXPECT_TRUE(Has(run.out + run.err, c.text)) << c.arguments << "\n" << run.out << run.err;
  }
  // Address 5 still holds what it held: the refused store reached nothing.
  const TCliRun before = RunCli(home, "ld" + Port(com) + " 5");
  const TCliRun again = RunCli(home, "st" + Port(com) + " 0x10005 0x77");
  const TCliRun after = RunCli(home, "ld" + Port(com) + " 5");
  EXPECT_EQ(again.status, 64);
  EXPECT_EQ(after.out, before.out);
  EXPECT_FALSE(Has(after.out, "=0x77")) << after.out;
}

// The CLI offers what the window offers, by the unit's memory table: no LD/ST
// and no EEPROM transfer where the table has none, and the TWI EEPROM of
// every processor whose registers are known (the ATmega328PB has the
// ATmega328's).
TEST_F(TUnitVerbsTest, MemoryAccessFollowsTheMemoryTable) {
  const fs::path in = home / "in.bin", out = home / "out.bin";
  const std::vector<uint8_t> bytes = Pattern(100, 11);
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 100);
  {
    const int com = kCom + 30;
    TZeksimProcess sim(home, com, {"--preset", "m328", "--set", "key=0x0067"});  // a key without EEPROM or LD/ST
    struct TCase {
      std::string arguments;
      const char* text;
    } cases[] = {
        {"ld" + Port(com) + " 5", "the unit offers no single-byte LD/ST\n"},
        {"st" + Port(com) + " 5 0x77", "the unit offers no single-byte LD/ST\n"},
        {"ee-read" + Port(com) + " --from 0 --to 9 '" + out.string() + "'", "the unit offers no EEPROM transfer\n"},
        {"ee-write" + Port(com) + " --from 0 --to 9 '" + in.string() + "'", "the unit offers no EEPROM transfer\n"},
    };
    for (const TCase& c : cases) {
      const TCliRun run = RunCli(home, c.arguments);
      EXPECT_EQ(run.status, 3) << c.arguments << "\n" << run.out << run.err;
      EXPECT_TRUE(Has(run.err, c.text)) << c.arguments << "\n" << run.err;
      EXPECT_EQ(run.out, "") << c.arguments;
    }
  }
  const int com = kCom + 31;
  // The simulated board has its pull-ups where keys of the 0x03 kind want them.
  TZeksimProcess sim(home, com, {"--preset", "m328", "--set", "proc=0x19"});
  TCliRun run = RunCli(home, "ee-write" + Port(com) + " --from 0x3F0 --to 0x4FF '" + in.string() + "'");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  run = RunCli(home, "ee-read" + Port(com) + " --from 0x3F0 --to 0x453 '" + out.string() + "'");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::ifstream readBack(out, std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(readBack), std::istreambuf_iterator<char>()), bytes);
}

// Ctrl-C, a terminal that hangs up and an output piped into a reader that
// goes away all stop an upload the same way: broken off through the channel,
// reported, exit 1; never a silent death with the unit half-programmed.
TEST_F(TUnitVerbsTest, CtrlCHangUpAndClosedOutputBreakTheUploadOff) {
  const fs::path file = Firmware("261212A_holmet2_v81.hex", Pattern(0x7000, 7));
  struct TCase {
    const char* what;
    int signal;  // sent to the program; 0: the reader closes the pipe instead
    const char* cause;
  } cases[] = {{"Ctrl-C", SIGINT, "Ctrl-C"},
               {"hang-up", SIGHUP, "SIGHUP (the terminal hung up)"},
               {"closed output", 0, "SIGPIPE (the output was closed)"}};
  int com = kCom + 15;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TZeksimProcess sim(home, com, {"--preset", "m328", "--set", "lock=0xFC", "--page-times"});
    const fs::path err = home / "upload.err";
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("RIZAVAZI_HOME", home.c_str(), 1);
      dup2(output[1], STDOUT_FILENO);
      close(output[0]);
      close(output[1]);
      if (!freopen(err.c_str(), "w", stderr)) _exit(126);
      signal(SIGPIPE, SIG_DFL);  // as a shell starts it
      const std::string port = "COM" + std::to_string(com);
      execl(RIZAVAZI_CLI, RIZAVAZI_CLI, "upload", "--port", port.c_str(), file.c_str(), "--json", nullptr);
      _exit(127);
    }
    close(output[1]);
    std::string out;
    char buffer[512];
    while (!Has(out, "Uploading firmware")) {
      const ssize_t n = read(output[0], buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_TRUE(Has(out, "Uploading firmware")) << out;
    if (c.signal) {
      kill(pid, c.signal);
      for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    }
    close(output[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream errFile(err);
    const std::string errText((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out << errText;
    EXPECT_TRUE(Has(errText, std::string("rizavazi-cli upload: stopped by ") + c.cause + "; the job was broken off\n"))
        << errText;
    if (c.signal) {
      EXPECT_TRUE(Has(out, "\"result\":-1,\"message\":\"\",\"detail\":\"Running process broken\"")) << out;
    }
    // The unit answers the next run. Stopped by a signal during the pages, it
    // is left in its bootloader with its run mark cleared; a closed output is
    // noticed only at the next line written, a later step.
    const TCliRun info = RunCli(home, "info" + Port(com));
    EXPECT_EQ(info.status, 0) << info.err;
    if (c.signal) {
      EXPECT_TRUE(Has(info.out, "Stay in boot (no stable HEX)")) << info.out;
      EXPECT_TRUE(Has(info.out, "Ignition connected\nThe firmware is incomplete: an upload did not finish, the unit "
                                "stays in its bootloader. Upload again.\n"))
          << info.out;
    }
    ++com;
  }
}

// Stopped while the unit is still awaited: the operator broke the job off,
// which is not a unit that never answered.
TEST_F(TUnitVerbsTest, CtrlCOrHangUpWhileWaitingForTheUnitBreaksTheJobOff) {
  const fs::path file = Firmware("261212A_holmet2_v81.hex", Pattern(300, 12));
  struct TCase {
    int signal;
    const char* cause;
  } cases[] = {{SIGINT, "Ctrl-C"}, {SIGHUP, "SIGHUP (the terminal hung up)"}};
  int com = kCom + 32;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.cause);
    TZeksimProcess sim(home, com, {"--preset", "m328", "--silent-after", "0"});
    const fs::path err = home / ("upload" + std::to_string(com) + ".err");
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("RIZAVAZI_HOME", home.c_str(), 1);
      if (!freopen("/dev/null", "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
      const std::string port = "COM" + std::to_string(com);
      execl(RIZAVAZI_CLI, RIZAVAZI_CLI, "upload", "--port", port.c_str(), file.c_str(), nullptr);
      _exit(127);
    }
    const auto errText = [&] {
      std::ifstream in(err);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // The question is asked once the port is open and the handlers are set.
    for (int i = 0; i < 1000 && !Has(errText(), "Power off/on the ignition !"); ++i) usleep(10000);
    ASSERT_TRUE(Has(errText(), "Power off/on the ignition !")) << errText();
    kill(pid, c.signal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << errText();
    EXPECT_EQ(errText(), std::string("Power off/on the ignition !\nrizavazi-cli upload: stopped by ") + c.cause +
                             " while waiting for the unit; the job was broken off\nRunning process broken\n");
    ++com;
  }
}

// The result line is the only thing an upload writes to stdout; a reader that
// has gone by then does not turn the finished upload into a failure.
TEST_F(TUnitVerbsTest, AnOutputClosedAfterTheLastStepLeavesTheJobsResult) {
  const fs::path file = Firmware("261212A_holmet2_v81.hex", Pattern(300, 13));
  const int com = kCom + 34;
  TZeksimProcess sim(home, com, {"--preset", "m328", "--set", "lock=0xFC"});
  const fs::path status = home / "status";
  const TRun run = RunShell("( RIZAVAZI_HOME='" + home.string() + "' '" + RIZAVAZI_CLI + "' upload --port COM" +
                            std::to_string(com) + " --timeout 10 '" + file.string() + "' 2>'" +
                            (home / "err").string() + "'; echo $? >'" + status.string() + "' ) | true");
  std::ifstream statusIn(status), errIn(home / "err");
  const std::string err((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
  int exitStatus = -1;
  statusIn >> exitStatus;
  EXPECT_EQ(exitStatus, 0) << err;
  EXPECT_TRUE(Has(err, "rizavazi-cli: the output could not be written\n")) << err;
  // And the output of info is its result: shown to nobody, it failed.
  const TRun info = RunShell("( RIZAVAZI_HOME='" + home.string() + "' '" + RIZAVAZI_CLI + "' info --port COM" +
                             std::to_string(com) + " --timeout 10 2>/dev/null; echo $? >'" + status.string() +
                             "' ) | true");
  std::ifstream infoStatus(status);
  infoStatus >> exitStatus;
  EXPECT_EQ(exitStatus, 1);
}

TEST_F(TUnitVerbsTest, TheUpdaterUploadsItsOwnFirmware) {
  const fs::path cli = home / "261212a_rizavazi-cli";
  fs::copy_file(RIZAVAZI_CLI, cli);
  const std::vector<uint8_t> firmware = Pattern(500, 8);
  const fs::path file = Firmware("261212a_holmet2_v81.hex", firmware);
  TCliRun run = RunProgram(home, cli.string(), "updater '" + file.string() + "'");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const fs::path updater = home / "261212a_holmet2_v81_uploader.exe";
  ASSERT_TRUE(fs::exists(updater)) << run.out;
  fs::remove(file);  // the updater carries it
  const int com = kCom + 12;
  const fs::path dump = home / "unit.hex";
  {
    // Unlocked: the updater does not refuse for the lock.
    TZeksimProcess sim(home, com, {"--preset", "m328", "--unlocked", "--dump-hex", dump.string()});
    const TCliRun upload = RunProgram(home, updater.string(), "upload --port COM" + std::to_string(com) + " --timeout 10");
    EXPECT_EQ(upload.status, 0) << upload.out << upload.err;
    // As the window reports an upload to a unit its head read found unlocked.
    EXPECT_EQ(upload.out, "HEX succesfully uploaded\nIgnition connected - NOT LOCKED\n") << upload.err;
    ASSERT_EQ(sim.Stop(), 0);
  }
  const std::vector<uint8_t> flash = Dump(dump, 0x8000);
  EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + 500), firmware);
}

// The reference bootloaders beside an updater are read from disk like those
// beside the full tool: a matching one lets the unit pass the head read, and
// the upload still writes the updater's own firmware.
TEST_F(TUnitVerbsTest, AnUpdaterComparesTheBootloaderWithTheReferenceFilesBesideIt) {
  const fs::path cli = home / "261212a_rizavazi-cli";
  fs::copy_file(RIZAVAZI_CLI, cli);
  const std::vector<uint8_t> firmware = Pattern(400, 9);
  const fs::path file = Firmware("261212a_holmet2_v81.hex", firmware);
  ASSERT_EQ(RunProgram(home, cli.string(), "updater '" + file.string() + "'").status, 0);
  const fs::path updater = home / "261212a_holmet2_v81_uploader.exe";
  fs::remove(file);

  const int com = kCom + 13;
  const fs::path references = home / "TESTBL";
  fs::create_directories(references);
  {
    THexFile other(0x8000);
    std::memset(other.data.get() + 0x7800, 0x00, 0x800);  // not the unit's bootloader
    ASSERT_EQ(other.StoreHex(references / "0x0085-a-other.hex"), 0);
  }
  const std::string upload = "upload --port COM" + std::to_string(com) + " --timeout 10";
  {
    const fs::path unitFlash = home / "unit_at_start.hex";
    TZeksimProcess sim(home, com, {"--preset", "m328", "--dump-hex", unitFlash.string()});
    const TCliRun refused = RunProgram(home, updater.string(), upload);
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_TRUE(Has(refused.err, "BOOTLOADER verify FAIL")) << refused.err;
    ASSERT_EQ(sim.Stop(), 0);
    // The unit's own flash, bootloader included, as the matching reference.
    fs::copy_file(unitFlash, references / "0x0085-b-m328.hex");
  }
  const fs::path dump = home / "unit.hex";
  {
    TZeksimProcess sim(home, com, {"--preset", "m328", "--dump-hex", dump.string()});
    const TCliRun run = RunProgram(home, updater.string(), upload);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "HEX succesfully uploaded\n")) << run.out << run.err;
    ASSERT_EQ(sim.Stop(), 0);
  }
  const std::vector<uint8_t> flash = Dump(dump, 0x8000);
  EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + 400), firmware);
}

}  // namespace
