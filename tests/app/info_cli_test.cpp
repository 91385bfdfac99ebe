// rizavazi-cli info and check-name --port against a zeksim unit of every
// preset: what the operator reads, the JSON facts, and the exit codes.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/zeksim_process.h"

namespace fs = std::filesystem;

namespace {

// Base port number: each check in this file offsets from it so that it starts its own simulated
// unit on its own port.
constexpr int kCom = 210;

// Gives every test an empty settings directory named after the process id. It is wiped before a
// test starts, so leftovers from an earlier crashed run cannot leak in, and wiped again
// afterwards.
struct TInfoCliTest : ::testing::Test {
  void SetUp() override {
    home = fs::temp_directory_path() / ("info_cli_" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
  }
  void TearDown() override { fs::remove_all(home); }
  fs::path home;
};

// Substring test: every check below matches fragments of the output, never whole output, unless it
// compares the output with EXPECT_EQ.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(TInfoCliTest, JsonFactsOfEveryPreset) {
  // One unit setup: the zeksim arguments, extra options for the CLI, and the fragments that must
  // all appear in the single JSON line.
  struct TCase {
    std::vector<std::string> zeksim;
    std::string options;
    std::vector<std::string> facts;
  };
  const TCase cases[] = {
      // A unit leaves production locked, and zeksim's units do too unless asked.
      {{"--preset", "m328"}, "", {"\"locked\":true", "\"status\":\"Ignition connected\""}},
      {{"--preset", "dspic4011"}, "", {"(Lock fuse:GCP=0  GWRP=1)", "\"locked\":true"}},
      {{"--preset", "samc21"}, "", {"\"locked\":true", "\"fuseErrors\":0"}},
      {{"--preset", "m328", "--unlocked"}, "", {"\"processor\":\"(Atmel) ATMega328\"", "\"pageSize\":128", "\"hwKey\":\"0x0085\"",
        "\"hwName\":\"holmet2\"", "\"commandSet\":\"ADVANCED HS\"", "\"locked\":false",
        "\"status\":\"Ignition connected - NOT LOCKED\"", "\"versionMark\":\"240312A_\"",
        "\"serialNumber\":\"240312-101530-0015a\"", "\"note\":\"simulated unit m328\"",
        "\"firmwareStateText\":\"---CORRECT---\"", "\"booting\":\"Go to run (stable HEX loaded)\""}},
      {{"--preset", "m128"}, "", {"\"processor\":\"(Atmel) ATMega128\"", "\"pageSize\":256",
        "\"hwKey\":\"0x1088\"", "(calib=92)", "\"commandSet\":\"ADVANCED\""}},
      {{"--preset", "m32-basic"}, "", {"\"processor\":\"(Atmel) ATMega32\"", "\"commandSet\":\"BASIC\"",
        "\"locked\":true", "\"status\":\"Ignition connected\""}},
      {{"--preset", "avr-probe"}, "", {"\"processor\":\"unknown Atmel\"", "\"pageSize\":128",
        "\"hwName\":\"orvenka (version ATmega32)\""}},
      {{"--preset", "dspic4011", "--unlocked"}, "", {"\"family\":\"dsPIC\"",
        "\"processor\":\"(Microchip) dsPIC30F4011 (iddev:0x0101)\"", "(Lock fuse:GCP=1  GWRP=1)",
        "\"bootloaderLengthText\":\"1024 words (3%)\"", "\"hwName\":\"OVNA\"", "\"locked\":false"}},
      {{"--preset", "sh7047"}, "", {"\"family\":\"SH-2\"", "\"processor\":\"(Renesas SH-2) sh7047\"",
        "(Flash write enabled)", "\"commandSet\":\"ADVANCED REV HS\"", "\"bootloaderLengthText\":\"12288 bytes (4%)\"",
        "\"locked\":true", "\"status\":\"Ignition connected\""}},
      {{"--preset", "samc21", "--unlocked"}, "", {"\"family\":\"SAMC\"", "\"locked\":false", "\"processor\":\"(ARM Cortex M0+) ATSAMC21G18\"",
        "\"pageSize\":256", "\"hwName\":\"QELX4_SAMC_01\"", "\"fuseErrors\":0"}},
      {{"--preset", "tunnel"}, "", {"\"commandSet\":\"ADVANCED REV HS+TUNNEL\"", "\"tunnel\":false"}},
      {{"--preset", "tunnel"}, "--tunnel", {"\"processor\":\"(Atmel) ATMega328\"", "\"tunnel\":true",
        "(CONNECTED VIA TUNNEL)", "\"hwKey\":\"0x0085\""}},
      {{"--preset", "m328", "--empty"}, "", {"\"firmwareState\":255", "\"firmwareStateText\":\"---EMPTY---\"",
        "\"serialNumber\":\"\""}},
      {{"--preset", "sh7047", "--set", "runmark=0x12"}, "", {"\"firmwareStateText\":\"---CORRUPTED---\""}},
      // The run mark an upload clears first and sets last: one that did not end.
      {{"--preset", "m328", "--set", "runmark=0xFF"}, "", {"\"firmwareStateText\":\"---CORRECT---\"",
        "\"booting\":\"Stay in boot (no stable HEX)\"", "\"uploadUnfinished\":true"}},
      {{"--preset", "m328"}, "", {"\"uploadUnfinished\":false"}},
      // UTF-8 passes through; a byte that is not UTF-8 is escaped, read as Latin-1.
      {{"--preset", "m328", "--set", "note=Z\xC3\xBCndung \xE2\x9C\x93 Z\xFCndung \xE2\x9C"}, "",
       {"\"note\":\"Z\xC3\xBCndung \xE2\x9C\x93 Z\\u00fcndung \\u00e2\\u009c\""}},
  };
  // The port number rises by one per case, so each of the 17 cases talks to a fresh unit on COM210
  // to COM226 rather than to one whose predecessor is still shutting down.
  int com = kCom;
  for (const TCase& c : cases) {
    // zeksim[1] is the preset name, since every case begins with "--preset". Cases with the same
    // preset and no options share a name.
    const std::string name = c.zeksim[1] + " " + c.options;
    // The unit lives for this iteration only; its destructor ends it before the next case starts.
    TZeksimProcess sim(home, com, c.zeksim);
    ASSERT_TRUE(sim.Serving()) << name;
    const TCliRun run = RunCli(home, "info --port COM" + std::to_string(com) + " --timeout 10 --json " + c.options);
    EXPECT_EQ(run.status, 0) << name << "\n" << run.out << run.err;
    // rfind at position 0 is a prefix test: with --json the output must begin with the result
    // member of one object.
    EXPECT_EQ(run.out.rfind("{\"result\":0,", 0), 0u) << name << ": one JSON object\n" << run.out;
    // Exactly one line end means the whole report is a single JSON line with nothing printed
    // before or after it.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << name << "\n" << run.out;
    for (const std::string& fact : c.facts) EXPECT_TRUE(Has(run.out, fact)) << name << ": " << fact << "\n" << run.out;
    ++com;
  }
}

// Covers the plain text layout and the failure cases: the exit status for a broken head, a silent
// unit, an unwritable stdout, a missing unit and a missing port. Each block scopes its unit so
// that it ends before the next one starts.
TEST_F(TInfoCliTest, TheOperatorsTextAndTheFailures) {
  {
    TZeksimProcess sim(home, kCom, {"--preset", "m328", "--unlocked"});
    // The port is given as a bare number here, without COM, and status 0 is still expected.
    const TCliRun run = RunCli(home, "info --port " + std::to_string(kCom) + " --timeout 10");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The ignition prompt goes to stderr while the head goes to stdout, so a script can read
    // stdout alone.
    EXPECT_TRUE(Has(run.err, "Power off/on the ignition !")) << run.err;
    for (const char* line :
         {"  HW key:              0x0085 - holmet2\n", "  Bootloader version:  0x0a (ADVANCED HS command set)\n",
          "  ---CORRECT---\n", "  Version of HEX:      240312A_\n", "Ignition connected - NOT LOCKED\n"})
      EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
  }
  {
    // A boot head with a bootloader of 33 pages: the head read fails for good.
    TZeksimProcess sim(home, kCom + 1, {"--preset", "m128", "--set", "bootpages=33"});
    // The head read fails, so the run ends with status 1, and the reason is printed as two lines
    // on stderr.
    const TCliRun run = RunCli(home, "info --port COM" + std::to_string(kCom + 1) + " --timeout 10");
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, "Read Head - comunication failed...\nHW table is corrupted\n")) << run.err;
  }
  {
    // With --silent-after 0 the unit never answers. Together with --timeout 1, the JSON result is
    // -1, the exit status is 2, and the message names the 1 s limit.
    TZeksimProcess sim(home, kCom + 2, {"--preset", "m328", "--silent-after", "0"});
    const TCliRun run = RunCli(home, "info --port COM" + std::to_string(kCom + 2) + " --timeout 1 --json");
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "\"result\":-1,\"message\":\"no bootloader answered within 1 s\"")) << run.out;
  }
  {
    // Shown to nobody is not shown.
    TZeksimProcess sim(home, kCom + 4, {"--preset", "m328"});
    // Stdout goes to /dev/full, so every write to it fails. The CLI must report that on stderr and
    // exit 1 rather than claim success.
    const TCliRun run = RunCli(home, "info --port COM" + std::to_string(kCom + 4) + " --timeout 10 >/dev/full");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Has(run.err, "rizavazi-cli: the output could not be written\n")) << run.err;
  }
  // Nothing serves COM199, so this is a connection failure (2), not a usage error.
  const TCliRun noPort = RunCli(home, "info --port COM199");
  EXPECT_EQ(noPort.status, 2) << noPort.out << noPort.err;
  // A missing --port gives 64, the sysexits usage code, before any port is touched.
  EXPECT_EQ(RunCli(home, "info").status, 64);
}

// A bootloader that differs from its reference files fails the head read,
// but the head was read whole: it is shown, and the failure as its own line.
// The reference file lies in TESTBL of the settings directory (here `home`),
// where a user of an installed copy can put it.
TEST_F(TInfoCliTest, AFailedBootloaderCheckShowsTheHeadAndTheFailure) {
  // This test runs the binary by its build path through RunProgram, with `home` as the settings
  // directory that holds TESTBL.
  const std::string cli = RIZAVAZI_CLI;
  // The reference file is named after the HW key 0x0085 of the m328 preset. Its contents do not
  // match the simulated bootloader, so the check fails.
  fs::create_directories(home / "TESTBL");
  std::ofstream(home / "TESTBL" / "0x0085-a-other.hex") << ":107800005A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5AD8\n"
                                                          ":00000001FF\n";
  const int com = kCom + 5;
  TZeksimProcess sim(home, com, {"--preset", "m328"});
  const std::string port = "info --port COM" + std::to_string(com) + " --timeout 10";
  const TCliRun text = RunProgram(home, cli, port);
  EXPECT_EQ(text.status, 1) << text.out << text.err;
  for (const char* line : {"  HW key:              0x0085 - holmet2\n", "  ---CORRECT---\n",
                           "  Version of HEX:      240312A_\n", "  Note:                simulated unit m328\n"})
    EXPECT_TRUE(Has(text.out, line)) << line << "\n" << text.out;
  // On failure the status line does not read "Ignition connected"; the failure takes its place.
  EXPECT_FALSE(Has(text.out, "Ignition connected")) << text.out;
  // Stderr must hold exactly these two lines: the prompt, then the failure.
  EXPECT_EQ(text.err, "Power off/on the ignition !\nBOOTLOADER verify FAIL\n");

  // The JSON form gives result 1 and puts the same failure text in both "message" and "status",
  // while the head facts are still present.
  const TCliRun json = RunProgram(home, cli, port + " --json");
  EXPECT_EQ(json.status, 1) << json.out << json.err;
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << json.out;
  for (const char* fact : {"{\"result\":1,\"message\":\"BOOTLOADER verify FAIL\",", "\"hwKey\":\"0x0085\"",
                           "\"versionMark\":\"240312A_\"", "\"status\":\"BOOTLOADER verify FAIL\""})
    EXPECT_TRUE(Has(json.out, fact)) << fact << "\n" << json.out;
}

// The note is the operator's text from the unit: escape sequences and line
// breaks in it are shown, never obeyed by the terminal.
TEST_F(TInfoCliTest, ControlBytesInTheNoteAreShownEscaped) {
  const int com = kCom + 6;
  // The note mixes ESC sequences, a newline, a lone 0x9b byte and the two-byte UTF-8 form of a C1
  // control with a printable ü.
  TZeksimProcess sim(home, com, {"--preset", "m328", "--set", "note=a\x1b[31mred\nIgnition OK\x9b" "2J \xC2\x85 \xC3\xBC"});
  const TCliRun run = RunCli(home, "info --port COM" + std::to_string(com) + " --timeout 10");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // Each control byte becomes a lowercase \xNN: ESC, the newline, the lone 0x9b and both bytes of
  // the UTF-8 C1 control. Only ü passes through as UTF-8.
  EXPECT_TRUE(Has(run.out, "  Note:                a\\x1b[31mred\\x0aIgnition OK\\x9b2J \\xc2\\x85 \xC3\xBC\n"))
      << run.out;
  // No raw ESC byte may reach stdout anywhere.
  EXPECT_FALSE(Has(run.out, "\x1b")) << run.out;
}

// check-name compares a firmware file name with the connected unit. It exits 0 when the file suits
// the unit and 3 otherwise, and prints the flags value and the unit's own mark.
TEST_F(TInfoCliTest, CheckNameAgainstTheConnectedUnit) {
  // The m328 unit: key 0x0085, customer 0, firmware 240312A.
  struct TCase {
    // Only the name matters here; no such file exists, and the directory is never created.
    const char* file;
    int status;
    const char* flags;
  } cases[] = {
      {"/fw/240315A_holmet2_v81.hex", 0, "flags:     0 (suits the unit)\n"},
      {"/fw/240301A_holmet2_v91.hex", 3, "flags:     1 (older)\n"},
      {"/fw/240315A_holmet2_v81_B.hex", 3, "flags:     2 (wrong customer)\n"},
      {"/fw/240315A_holmet2_race_v81.hex", 3, "flags:     4 (wrong hardware)\n"},
  };
  // One unit serves all four cases; check-name runs without --timeout.
  TZeksimProcess sim(home, kCom + 3, {"--preset", "m328"});
  for (const auto& c : cases) {
    const TCliRun run = RunCli(home, std::string("check-name ") + c.file + " --port COM" + std::to_string(kCom + 3));
    EXPECT_EQ(run.status, c.status) << c.file << "\n" << run.out << run.err;
    // The flags are bits, as the expected lines show: 1 for older, 2 for wrong customer, 4 for
    // wrong hardware.
    EXPECT_TRUE(Has(run.out, c.flags)) << c.file << "\n" << run.out;
    EXPECT_TRUE(Has(run.out, "unit mark: 240312A_\n")) << run.out;
  }
}

}  // namespace
