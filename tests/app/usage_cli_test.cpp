// rizavazi-cli's arguments: help for every verb and sub-verb, usage errors
// with the usage status, options never taken for file names, and what a
// special updater copy of the program lets through. No unit is needed: every
// case ends before a port would be opened.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/zeksim_process.h"

namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct TUsageCliTest : ::testing::Test {
  void SetUp() override {
    home = fs::temp_directory_path() / ("usage_cli_" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    // The programs run here: a file an option turned into would appear here.
    start = fs::current_path();
    fs::current_path(home);
  }
  void TearDown() override {
    fs::current_path(start);
    fs::remove_all(home);
  }

  // A special updater built by a copy of the program with a version mark,
  // carrying a small firmware; its path.
  fs::path BuildUpdater() {
    const fs::path cli = home / "261212a_rizavazi-cli";
    fs::copy_file(RIZAVAZI_CLI, cli);
    const fs::path firmware = home / "261212a_holmet2_v81.hex";
    std::ofstream(firmware) << ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
    const TCliRun run = RunProgram(home, cli.string(), "updater '" + firmware.string() + "'");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return home / "261212a_holmet2_v81_uploader.exe";
  }

  fs::path home;
  fs::path start;
};

TEST_F(TUsageCliTest, HelpAnywhereAfterTheVerbPrintsItsUsage) {
  const char* cases[] = {
      "help --help",
      "help -h",
      "archive --help",
      "archive list --help",
      "archive extract F N --help",
      "portshare send --help",
      "portshare listen --help",
      "upload --port 7 file.hex --help",
      "info --help",
      "download --help",
      "ee-read --help",
      "ee-write --help",
      "ld --help",
      "st --help",
      "startup --help",
      "convert --help",
      "updater --help",
      "ports --help",
      "doctor --help",
      "connect --help",
      "check-name --help",
  };
  for (const char* arguments : cases) {
    const TCliRun run = RunCli(home, arguments);
    EXPECT_EQ(run.status, 0) << arguments << "\n" << run.out << run.err;
    EXPECT_EQ(run.out.rfind("usage: rizavazi-cli ", 0), 0u) << arguments << "\n" << run.out;
    EXPECT_EQ(run.err, "") << arguments;
  }
}

TEST_F(TUsageCliTest, UnknownOptionsAreUsageErrorsNeverFileNames) {
  struct TCase {
    const char* arguments;
    const char* problem;
  } cases[] = {
      {"archive list --bogus", "unknown option --bogus"},
      {"archive extract F N --bogus", "unknown option --bogus"},
      {"archive extract F N -o", "unknown option -o"},
      {"archive list", "usage: rizavazi-cli archive"},
      {"updater --bogus", "unknown option --bogus"},
      {"updater -f fw.hex", "unknown option -f"},
      {"download --port 7 -x", "unknown option -x"},
      {"upload --port 7 -y fw.hex", "unknown option -y"},
      {"portshare send --bogus", "unknown option --bogus"},
      {"doctor --bogus", "unknown option --bogus"},
      {"help nosuchverb", "unknown verb 'nosuchverb'"},
  };
  for (const TCase& c : cases) {
    const TCliRun run = RunCli(home, c.arguments);
    EXPECT_EQ(run.status, 64) << c.arguments << "\n" << run.out << run.err;
    EXPECT_TRUE(Has(run.err, c.problem)) << c.arguments << "\n" << run.err;
  }
  EXPECT_FALSE(fs::exists(home / "--bogus"));
  EXPECT_FALSE(fs::exists(home / "-o"));
  // After "--" a name that starts with a dash is a file name.
  const TCliRun dashed = RunCli(home, "archive list -- -file");
  EXPECT_EQ(dashed.status, 1) << dashed.err;
  EXPECT_TRUE(Has(dashed.err, "-file")) << dashed.err;
}

// A port, a rate, a date and a count are read one way on every verb, and a
// value that would be taken and then ignored is refused.
TEST_F(TUsageCliTest, ValuesAreReadOneWayAndNoneIsIgnored) {
  struct TCase {
    const char* arguments;
    const char* problem;
  } cases[] = {
      {"info --port 102 --port COM102", "port COM102 is given twice (as 102 too)"},
      {"info --port com7 --port 7 --timeout 1", "port 7 is given twice (as com7 too)"},
      {"info --port 7 --speed '115200 '", "is not one the units know"},
      {"info --port 7 --speed ' 115200'", "is not one the units know"},
      {"info --port 7 --speed -115200", "is not one the units know"},
      {"check-name fw.hex --key 0x85 --speed fast", "--speed goes with --port"},
      {"check-name fw.hex --key 0x85 --timeout 5", "--timeout goes with --port"},
      {"check-name fw.hex --port 7 --speed fast", "is not one the units know"},
      {"upload --port 7 fw.hex --allow-older", "--allow-older goes with --auto"},
      {"history --since 2026-02-30", "takes a UTC date that exists"},
      {"history --until 2025-02-29T10:00", "takes a UTC date that exists"},
      {"history --limit 200000000", "takes a number of rows, 1 to 100000000"},
      {"history --port nowhere", "--port takes n, COMn or a device path"},
  };
  for (const TCase& c : cases) {
    const TCliRun run = RunCli(home, c.arguments);
    EXPECT_EQ(run.status, 64) << c.arguments << "\n" << run.out << run.err;
    EXPECT_TRUE(Has(run.err, c.problem)) << c.arguments << "\n" << run.err;
  }
  // Numbers take 0x everywhere, a rate too: the run gets as far as the port.
  const TCliRun hex = RunCli(home, "info --port COM199 --timeout 1 --speed 0xF4240");
  EXPECT_EQ(hex.status, 2) << hex.err;
}

// A mistyped verb is answered with the verb that was meant, on a line of its
// own after "unknown verb"; a word near none (or near two alike) gets none.
TEST_F(TUsageCliTest, AMistypedVerbIsAnsweredWithTheVerbMeant) {
  const struct {
    const char* arguments;
    const char* meant;  // empty: no suggestion
  } cases[] = {
      {"uplaod --port 7 fw.hex", "upload"},  // two letters swapped
      {"dowload --port 7 out.hex", "download"},
      {"ee-raed --port 7", "ee-read"},
      {"histroy", "history"},
      {"UPLOAD", "upload"},
      {"help uplaod", "upload"},
      {"inf --port 7", "info"},
      {"ld2", "ld"},
      {"flash --port 7", ""},
      {"xyzzy", ""},
      {"hepl", "help"},
      {"lt", ""},  // as near to ld as to st
  };
  for (const auto& c : cases) {
    const TCliRun run = RunCli(home, c.arguments);
    EXPECT_EQ(run.status, 64) << c.arguments << "\n" << run.err;
    const std::string typed = std::string(c.arguments).rfind("help ", 0) == 0
                                  ? std::string(c.arguments).substr(5)
                                  : std::string(c.arguments).substr(0, std::string(c.arguments).find(' '));
    EXPECT_TRUE(Has(run.err, "rizavazi-cli: unknown verb '" + typed + "'")) << run.err;
    if (*c.meant) {
      EXPECT_TRUE(Has(run.err, std::string("\nrizavazi-cli: did you mean '") + c.meant + "'?\n")) << run.err;
    } else {
      EXPECT_FALSE(Has(run.err, "did you mean")) << c.arguments << "\n" << run.err;
    }
  }
}

// A COM number reads the same in every program: 1..255, nothing wrapped, and
// a number that is refused replaces no port link.
TEST_F(TUsageCliTest, ComNumbersHaveOneRangeInEveryProgram) {
  fs::create_directories(home / "ports");
  fs::create_symlink("/dev/null", home / "ports" / "com1");
  for (const char* number : {"0", "256", "4294967297", "-1", "COM4294967297", "18446744073709551617", "7x"}) {
    const TCliRun cli = RunCli(home, std::string("info --port ") + number + " --timeout 1");
    EXPECT_EQ(cli.status, 64) << number << "\n" << cli.err;
    EXPECT_TRUE(Has(cli.err, "is neither a COM number nor a device path: COM numbers are 1..255\n"))
        << number << "\n" << cli.err;
    const TCliRun sim = RunProgram(home, ZEKSIM_PATH, std::string("--preset m328 --com ") + number);
    EXPECT_EQ(sim.status, 2) << number << "\n" << sim.out << sim.err;
    EXPECT_EQ(sim.err, "zeksim: --com needs a COM number 1..255\n") << number;
    EXPECT_EQ(fs::read_symlink(home / "ports" / "com1"), "/dev/null") << number;
  }
  TZeksimProcess sim(home, 255, {"--preset", "m328"});
  EXPECT_TRUE(sim.Serving());
  const TCliRun run = RunCli(home, "connect --port COM255 --timeout 10");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// Extracting into the archive's own file would empty it before it is read.
TEST_F(TUsageCliTest, ExtractNeverOverwritesItsOwnArchive) {
  const fs::path updater = BuildUpdater();
  ASSERT_TRUE(fs::exists(updater));
  const auto size = fs::file_size(updater);
  const std::string same[] = {updater.string(), (home / "." / updater.filename()).string()};
  for (const std::string& out : same) {
    const TCliRun run = RunCli(home, "archive extract '" + updater.string() + "' 261212a_holmet2_v81.hex '" + out + "'");
    EXPECT_EQ(run.status, 1) << out << "\n" << run.out << run.err;
    EXPECT_TRUE(Has(run.err, "is the archive itself")) << run.err;
    EXPECT_EQ(fs::file_size(updater), size) << out;
  }
  fs::create_symlink(updater, home / "link.exe");
  const TCliRun linked = RunCli(home, "archive extract '" + (home / "link.exe").string() + "' 261212a_holmet2_v81.hex '" +
                                          updater.string() + "'");
  EXPECT_EQ(linked.status, 1) << linked.err;
  EXPECT_EQ(fs::file_size(updater), size);
  const TCliRun other =
      RunCli(home, "archive extract '" + updater.string() + "' 261212a_holmet2_v81.hex '" + (home / "fw.hex").string() + "'");
  EXPECT_EQ(other.status, 0) << other.out << other.err;
}

// An extract that cannot write says where and why.
TEST_F(TUsageCliTest, ExtractThatCannotWriteSaysWhy) {
  const fs::path updater = BuildUpdater();
  ASSERT_TRUE(fs::exists(updater));
  const TCliRun full = RunCli(home, "archive extract '" + updater.string() + "' 261212a_holmet2_v81.hex /dev/full");
  EXPECT_EQ(full.status, 1) << full.out << full.err;
  EXPECT_EQ(full.err, "archive: writing /dev/full failed\n/dev/full: No space left on device\n");
  const fs::path missing = home / "missing" / "fw.hex";
  const TCliRun nowhere =
      RunCli(home, "archive extract '" + updater.string() + "' 261212a_holmet2_v81.hex '" + missing.string() + "'");
  EXPECT_EQ(nowhere.status, 1) << nowhere.out << nowhere.err;
  EXPECT_EQ(nowhere.err, "archive: can't create " + missing.string() + "\n" + missing.string() +
                             ": No such file or directory\n");
}

// A special updater offers what its window offers: the upload of its own
// firmware and the unit's head. Everything else is a usage error that says why.
TEST_F(TUsageCliTest, AnUpdaterRefusesTheVerbsItsWindowDoesNotOffer) {
  const fs::path updater = BuildUpdater();
  ASSERT_TRUE(fs::exists(updater));
  const char* refused[] = {
      "download --port COM199 out.hex",
      "ee-read --port COM199 --from 0 --to 9 out.bin",
      "ee-write --port COM199 --from 0 --to 9 in.bin",
      "st --port COM199 5 5",
      "ld --port COM199 5",
      "updater fw.hex",
      "convert in.hex out.hex",
      "archive list x",
      "check-name fw.hex --key 0x0085",
      "doctor",
      "ports",
      "portshare listen --count 1 --timeout 1",
  };
  for (const char* arguments : refused) {
    const TCliRun run = RunProgram(home, updater.string(), arguments);
    EXPECT_EQ(run.status, 64) << arguments << "\n" << run.out << run.err;
    EXPECT_TRUE(Has(run.err, "is not offered by a special updater")) << arguments << "\n" << run.err;
  }
  EXPECT_FALSE(fs::exists(home / "out.hex"));
  // The offered verbs get as far as the port (there is no unit behind it).
  for (const char* arguments : {"upload --port COM199 --timeout 1", "info --port COM199 --timeout 1"}) {
    const TCliRun run = RunProgram(home, updater.string(), arguments);
    EXPECT_EQ(run.status, 2) << arguments << "\n" << run.out << run.err;
  }
  const TCliRun startup = RunProgram(home, updater.string(), "startup");
  EXPECT_EQ(startup.status, 0) << startup.err;
  EXPECT_TRUE(Has(startup.out, "start mode: updater")) << startup.out;
}

}  // namespace
