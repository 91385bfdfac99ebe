// The production record as rizavazi-cli keeps it, against zeksim units: a row
// for each job kind with the file's SHA-256, a refused upload, a run killed
// mid-upload, a record that cannot be written or is locked by another
// program, a question on a terminal, the history verb's filters, ports and
// exit statuses, JSON and CSV, and upload --auto choosing for each unit on
// its own and uploading only a later file.

#include <fcntl.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "image/hex_file.h"
#include "tests/link/pty.h"
#include "tests/support/record_lock.h"
#include "tests/support/sqlite_query.h"
#include "tests/support/zeksim_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCom = 250;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Sha256(const fs::path& file) {
  const TRun run = RunShell("sha256sum '" + file.string() + "'");
  return run.out.substr(0, 64);
}


struct THistoryCliTest : ::testing::Test {
  void SetUp() override {
    home = fs::temp_directory_path() / ("history_cli_" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    record = home / "record.sqlite";  // RIZAVAZI_HOME holds the record
  }
  void TearDown() override {
    units.clear();
    fs::remove_all(home);
  }
  fs::path Firmware(const std::string& name, uint32_t size, int seed) {
    THexFile hex(size);
    for (uint32_t a = 0; a < size; ++a) hex.data[a] = static_cast<uint8_t>(a * 7 + seed);
    const fs::path path = home / name;
    EXPECT_EQ(hex.StoreHex(path), 0) << hex.errorText;
    return path;
  }
  void StartUnit(int com, std::vector<std::string> args) {
    units.push_back(std::make_unique<TZeksimProcess>(home, com, std::move(args)));
  }
  std::string Port(int com) const { return " --port COM" + std::to_string(com) + " --timeout 10"; }
  // The history's JSON lines, newest first.
  std::vector<std::string> History(const std::string& options = "") {
    const TCliRun run = RunCli(home, "history --json" + options);
    EXPECT_EQ(run.status, 0) << run.err;
    return Lines(run.out);
  }

  // The newest row's member `name` as JSON text ("done" for "result":"done").
  std::string Newest(const std::string& name) {
    const std::vector<std::string> rows = History(" --limit 1");
    if (rows.empty()) return "";
    const std::string key = "\"" + name + "\":\"";
    const size_t at = rows[0].find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return rows[0].substr(from, rows[0].find('"', from) - from);
  }

  fs::path home, record;
  std::vector<std::unique_ptr<TZeksimProcess>> units;
};


TEST_F(THistoryCliTest, EveryJobKindLeavesItsRowWithTheFilesDigest) {
  StartUnit(kCom, {"--preset", "m328", "--set", "lock=0xFC"});
  StartUnit(kCom + 1, {"--preset", "sh7047"});  // EEPROM written directly
  const fs::path firmware = Firmware("261212A_holmet2_v81.hex", 0x800, 1);
  const fs::path down = home / "down.hex", eeIn = home / "ee_in.bin", eeOut = home / "ee_out.bin";
  {
    std::ofstream bin(eeIn, std::ios::binary);
    bin << "calibration 1234";
  }
  const std::string port = Port(kCom), eePort = Port(kCom + 1);
  ASSERT_EQ(RunCli(home, "upload --yes" + port + " '" + firmware.string() + "'").status, 0);
  ASSERT_EQ(RunCli(home, "download" + port + " '" + down.string() + "'").status, 0);
  ASSERT_EQ(RunCli(home, "ee-write --from 0 --to 15" + eePort + " '" + eeIn.string() + "'").status, 0);
  ASSERT_EQ(RunCli(home, "ee-read --from 0 --to 15" + eePort + " '" + eeOut.string() + "'").status, 0);
  // A file of other hardware, asked about and answered no (no terminal).
  const fs::path other = Firmware("261212A_peakrun_v10.hex", 0x800, 2);
  EXPECT_EQ(RunCli(home, "upload" + port + " '" + other.string() + "'").status, 3);
  ASSERT_EQ(RunCli(home, "info" + port).status, 0);

  const std::vector<std::string> rows = History();
  ASSERT_EQ(rows.size(), 6u) << RunCli(home, "history").out;
  struct TExpected {
    const char* job;
    const char* result;
    fs::path file;
    int com;
    const char* verified;  // the upload read back, the download read twice
  };
  // Newest first.
  const TExpected expected[] = {{"head-read", "done", {}, kCom, ""},       {"upload", "refused", other, kCom, ""},
                                {"ee-read", "done", eeOut, kCom + 1, ""},  {"ee-write", "done", eeIn, kCom + 1, ""},
                                {"download", "done", down, kCom, "yes"},   {"upload", "done", firmware, kCom, "yes"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    const TExpected& e = expected[i];
    const std::string& row = rows[i];
    EXPECT_TRUE(Has(row, std::string("\"job\":\"") + e.job + "\"")) << i << " " << row;
    EXPECT_TRUE(Has(row, std::string("\"result\":\"") + e.result + "\"")) << i << " " << row;
    EXPECT_TRUE(Has(row, "\"port\":\"COM" + std::to_string(e.com) + "\",\"com\":" + std::to_string(e.com))) << row;
    EXPECT_TRUE(Has(row, std::string("\"verified\":\"") + e.verified + "\"")) << i << " " << row;
    if (e.com == kCom) {
      EXPECT_TRUE(Has(row, "\"serial\":\"240312-101530-0015a\"")) << row;
      EXPECT_TRUE(Has(row, "\"hwName\":\"holmet2\"")) << row;
    }
    if (!e.file.empty()) {
      EXPECT_TRUE(Has(row, "\"file\":\"" + e.file.string() + "\"")) << row;
      EXPECT_TRUE(Has(row, "\"fileSize\":" + std::to_string(fs::file_size(e.file)) + ",")) << row;
      EXPECT_TRUE(Has(row, "\"sha256\":\"" + Sha256(e.file) + "\"")) << row;
    }
  }
  // The refusal keeps the question that was answered no.
  EXPECT_TRUE(Has(rows[1], "\"message\":\"Upload cancelled\",\"detail\":\"Name of HEX doesn't correspond HW Key !!!"))
      << rows[1];
  // The upload's bytes went out, and the download's came in.
  EXPECT_FALSE(Has(rows[5], "\"bytesOut\":0,")) << rows[5];
  EXPECT_FALSE(Has(rows[4], "\"bytesIn\":0,")) << rows[4];

  // Skipping the checks is the operator's choice, and the record keeps it.
  ASSERT_EQ(RunCli(home, "upload --yes --no-verify" + port + " '" + firmware.string() + "'").status, 0);
  EXPECT_EQ(Newest("verified"), "no");
  ASSERT_EQ(RunCli(home, "download --no-verify" + port + " '" + down.string() + "'").status, 0);
  EXPECT_EQ(Newest("verified"), "no");
}

// The upload is paced at line speed, so that it is still running when the
// program is killed.
TEST_F(THistoryCliTest, AProgramKilledMidUploadLeavesAnInterruptedRow) {
  StartUnit(kCom, {"--preset", "m328", "--set", "lock=0xFC", "--realistic"});
  const fs::path firmware = Firmware("261212A_holmet2_v81.hex", 0x6000, 3);
  const pid_t cli = fork();
  if (cli == 0) {
    setenv("RIZAVAZI_HOME", home.c_str(), 1);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    const std::string portName = "COM" + std::to_string(kCom);
    execl(RIZAVAZI_CLI, RIZAVAZI_CLI, "upload", "--yes", "--port", portName.c_str(), firmware.c_str(), nullptr);
    _exit(127);
  }
  bool running = false;
  for (int i = 0; i < 300 && !running; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    running = fs::exists(record) && SqlAnswer(record, "SELECT count(*) FROM jobs WHERE job = 'upload' AND result = "
                                                "'running'") == "1";
  }
  ASSERT_TRUE(running);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the pages
  kill(cli, SIGKILL);
  int status = 0;
  waitpid(cli, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::vector<std::string> rows = History(" --result interrupted");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(Has(rows[0], "\"job\":\"upload\"")) << rows[0];
  EXPECT_TRUE(Has(rows[0], "\"ended\":\"\"")) << rows[0];
  EXPECT_EQ(SqlAnswer(record, "PRAGMA integrity_check"), "ok");
  // The next writer marks it in the file too.
  ASSERT_EQ(RunCli(home, "info" + Port(kCom)).status, 0);
  EXPECT_EQ(History(" --result running").size(), 0u);
}

TEST_F(THistoryCliTest, ARecordThatCannotBeWrittenLeavesTheUploadDoneWithOneWarning) {
  StartUnit(kCom, {"--preset", "m328", "--set", "lock=0xFC"});
  const fs::path firmware = Firmware("261212A_holmet2_v81.hex", 0x800, 4);
  const TCliRun run = RunCli(home, "upload --yes" + Port(kCom) + " '" + firmware.string() + "'");
  ASSERT_EQ(run.status, 0);
  const std::string command = "RIZAVAZI_RECORD=/dev/null/record.sqlite '" + std::string(RIZAVAZI_CLI) +
                              "' upload --yes" + Port(kCom) + " '" + firmware.string() + "' 2>&1";
  const TRun unwritable = RunShell("RIZAVAZI_HOME='" + home.string() + "' " + command);
  EXPECT_EQ(unwritable.status, 0) << unwritable.out;
  EXPECT_TRUE(Has(unwritable.out, "HEX succesfully uploaded")) << unwritable.out;
  int warnings = 0;
  for (const std::string& line : Lines(unwritable.out)) warnings += Has(line, "production record was not written");
  EXPECT_EQ(warnings, 1) << unwritable.out;
  EXPECT_TRUE(Has(unwritable.out, "rizavazi-cli upload: The production record was not written (cannot open "
                                  "/dev/null/record.sqlite")) << unwritable.out;
  // Switched off: no word, no row.
  const TRun off = RunShell("RIZAVAZI_HOME='" + home.string() + "' RIZAVAZI_RECORD=off '" + RIZAVAZI_CLI +
                            "' upload --yes" + Port(kCom) + " '" + firmware.string() + "' 2>&1");
  EXPECT_EQ(off.status, 0);
  EXPECT_FALSE(Has(off.out, "production record")) << off.out;
  EXPECT_EQ(History().size(), 1u);
}

TEST_F(THistoryCliTest, HistoryFiltersTableJsonAndCsv) {
  StartUnit(kCom, {"--preset", "m328", "--set", "lock=0xFC"});
  StartUnit(kCom + 1, {"--preset", "m328", "--set", "lock=0xFC", "--set", "serial=5B021E0F0A0C0318"});
  const fs::path firmware = Firmware("261212A_holmet2_v81.hex", 0x800, 5);
  const std::string note = "bench 4, \"B\"\nline two";
  ASSERT_EQ(RunCli(home, "upload --yes" + Port(kCom) + " --note '" + note + "' '" + firmware.string() + "'").status, 0);
  ASSERT_EQ(RunCli(home, "download" + Port(kCom + 1) + " '" + (home / "d.hex").string() + "'").status, 0);
  ASSERT_EQ(RunCli(home, "download" + Port(kCom + 1) + " '" + (home / "e.hex").string() + "'").status, 0);

  struct TCase {
    std::string options;
    std::vector<std::string> jobs;  // newest first
  };
  const std::string other = "COM" + std::to_string(kCom + 1);
  const TCase cases[] = {
      {"", {"download", "download", "upload"}},
      {" --serial 240312-101530-0015a", {"upload"}},
      {" --port " + other, {"download", "download"}},
      {" --result done --limit 2", {"download", "download"}},
      {" --result failed", {}},
      {" --since 2000-01-01 --until 2000-01-02", {}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> jobs;
    for (const std::string& row : History(c.options)) {
      const size_t at = row.find("\"job\":\"") + 7;
      jobs.push_back(row.substr(at, row.find('"', at) - at));
    }
    EXPECT_EQ(jobs, c.jobs) << c.options;
  }

  const TCliRun csv = RunCli(home, "history --csv --serial 240312-101530-0015a");
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("id,job,started,ended,result,serial,", 0), 0u) << csv.out;
  EXPECT_TRUE(Has(csv.out, ",\"bench 4, \"\"B\"\"\nline two\",")) << csv.out;
  const TCliRun table = RunCli(home, "history --limit 1");
  EXPECT_TRUE(Has(table.out, "e.hex")) << table.out;
  EXPECT_TRUE(Has(table.out, other)) << table.out;
  const TCliRun stats = RunCli(home, "history --stats");
  EXPECT_TRUE(Has(stats.out, "jobs: 3\n")) << stats.out;
  EXPECT_TRUE(Has(stats.out, "261212A_holmet2_v81.hex")) << stats.out;
  EXPECT_TRUE(Has(stats.out, "median duration: ")) << stats.out;
  for (const char* bad : {"--since yesterday", "--result maybe", "--json --csv", "--stats --serial x", "--limit 0"})
    EXPECT_EQ(RunCli(home, std::string("history ") + bad).status, 64) << bad;
}

TEST_F(THistoryCliTest, AutoChoosesForEachUnitOnItsOwnAndTheRecordKeepsIt) {
  StartUnit(kCom, {"--preset", "m328", "--set", "lock=0xFC"});
  StartUnit(kCom + 1, {"--preset", "m328", "--set", "lock=0xFC", "--set", "customer=2", "--set",
                       "serial=5B021E0F0A0C0318"});
  const fs::path dir = home / "firmware";
  fs::create_directories(dir);
  const fs::path older = Firmware("firmware/251101a_holmet2_v81.hex", 0x800, 6);
  const fs::path general = Firmware("firmware/261212a_holmet2_v81.hex", 0x800, 7);
  const fs::path forTwo = Firmware("firmware/261213a_holmet2_v81_2.hex", 0x800, 8);
  Firmware("firmware/270101a_peakrun_v10.hex", 0x800, 9);  // other hardware, however new
  const TCliRun run = RunCli(home, "upload --yes --auto '" + dir.string() + "'" + Port(kCom) + Port(kCom + 1));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::string all = run.out + run.err;
  EXPECT_TRUE(Has(all, "AUTO: " + general.string() + ": the newest of 2 files")) << all;
  EXPECT_TRUE(Has(all, "AUTO: " + forTwo.string() + ": the newest of 3 files")) << all;

  std::map<std::string, std::string> chosen;  // port: file
  for (const std::string& row : History(" --result done")) {
    for (int com : {kCom, kCom + 1})
      if (Has(row, "\"port\":\"COM" + std::to_string(com) + "\""))
        chosen["COM" + std::to_string(com)] = row.substr(row.find("\"file\":\"") + 8, row.find("\",\"fileSize\"") - row.find("\"file\":\"") - 8);
  }
  EXPECT_EQ(chosen["COM" + std::to_string(kCom)], general.string());
  EXPECT_EQ(chosen["COM" + std::to_string(kCom + 1)], forTwo.string());
  (void)older;

  // A directory where nothing suits refuses, and says why.
  fs::create_directories(home / "empty");
  const TCliRun none = RunCli(home, "upload --yes --auto '" + (home / "empty").string() + "'" + Port(kCom));
  EXPECT_EQ(none.status, 3);
  EXPECT_TRUE(Has(none.err, "AUTO: no firmware for this unit: no file in")) << none.err;
}

}  // namespace

namespace {

// The record locked by another program for the whole upload: the upload
// succeeds with one warning, and its row reads done once the lock is gone,
// never interrupted.
TEST_F(THistoryCliTest, ARecordLockedByAnotherProgramKeepsTheRowForLater) {
  StartUnit(kCom, {"--preset", "m328", "--set", "lock=0xFC"});
  const fs::path firmware = Firmware("261212A_holmet2_v81.hex", 0x800, 10);
  ASSERT_EQ(RunCli(home, "info" + Port(kCom)).status, 0);  // the record exists
  TCliRun run;
  {
    CRecordLock lock(record);
    ASSERT_TRUE(lock.Locked());
    run = RunCli(home, "upload --yes" + Port(kCom) + " '" + firmware.string() + "'");
  }
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "HEX succesfully uploaded")) << run.out;
  int warnings = 0;
  for (const std::string& line : Lines(run.err)) warnings += Has(line, "production record");
  EXPECT_EQ(warnings, 1) << run.err;
  EXPECT_TRUE(Has(run.err, "it is kept beside the record and goes in with the next job that opens it")) << run.err;
  EXPECT_EQ(Newest("job"), "upload");
  EXPECT_EQ(Newest("result"), "done");
  EXPECT_EQ(Newest("file"), firmware.string());
  EXPECT_EQ(SqlAnswer(record, "SELECT count(*) FROM jobs"), "2");
}

// Keys typed before the question appears (before the program started, here)
// answer nothing; Ctrl-C at the question breaks the job off (exit 1), and
// the row says so.
TEST_F(THistoryCliTest, TypedAheadKeysAnswerNoQuestionAndCtrlCThereBreaksTheJobOff) {
  StartUnit(kCom, {"--preset", "m328", "--set", "lock=0xFC"});
  const fs::path other = Firmware("261212A_peakrun_v10.hex", 0x800, 11);  // asked about: other hardware
  TPty terminal;
  ASSERT_TRUE(terminal.Ok());
  ASSERT_EQ(write(terminal.master, "y\n", 2), 2);
  const fs::path errFile = home / "asked.stderr";
  const pid_t cli = fork();
  if (cli == 0) {
    setsid();
    const int in = open(terminal.slave.c_str(), O_RDWR);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(err, 2) < 0 || !freopen("/dev/null", "w", stdout)) _exit(126);
    setenv("RIZAVAZI_HOME", home.c_str(), 1);
    const std::string portName = "COM" + std::to_string(kCom);
    execl(RIZAVAZI_CLI, RIZAVAZI_CLI, "upload", "--port", portName.c_str(), "--timeout", "10", other.c_str(), nullptr);
    _exit(127);
  }
  const auto asked = [&] {
    std::ifstream in(errFile);
    return Has(std::string(std::istreambuf_iterator<char>(in), {}), "[y/N] ");
  };
  bool waiting = false;
  int status = 0;
  for (int i = 0; i < 1000 && !waiting; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    waiting = asked() && waitpid(cli, &status, WNOHANG) == 0;
  }
  ASSERT_TRUE(waiting) << "the typed-ahead y answered the question";
  // Until it reads the answer from its standard input (read on fd 0).
  const auto reading = [&] {
    std::ifstream in("/proc/" + std::to_string(cli) + "/syscall");
    std::string call, fd;
    in >> call >> fd;
    return (call == "0" || call == "63") && fd == "0x0";
  };
  for (int i = 0; i < 500 && !reading(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(cli, SIGINT);
  ASSERT_EQ(waitpid(cli, &status, 0), cli);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(Newest("result"), "broken off");
  EXPECT_EQ(Newest("message"), "Running process broken");
  // No frame of the job went out; the idle link's check bytes (one byte
  // each) may fall between the row's start and end.
  EXPECT_EQ(SqlAnswer(record, "SELECT count(*) FROM jobs WHERE job = 'upload' AND bytes_out >= 5"), "0");
}

// However a port is written (7, com7, COM7, its device), it is one port:
// one name in the rows, found by any spelling, one line of the statistics.
TEST_F(THistoryCliTest, EverySpellingOfAPortIsOnePort) {
  StartUnit(kCom, {"--preset", "m328", "--set", "lock=0xFC"});
  const std::string device = fs::read_symlink(home / "ports" / ("com" + std::to_string(kCom))).string();
  const std::string number = std::to_string(kCom);
  const std::string spellings[] = {"COM" + number, number, "com" + number, device};
  for (const std::string& port : spellings)
    ASSERT_EQ(RunCli(home, "info --port '" + port + "' --timeout 10").status, 0) << port;
  EXPECT_EQ(SqlAnswer(record, "SELECT group_concat(DISTINCT port) FROM jobs"), "COM" + number);
  for (const std::string& port : spellings) EXPECT_EQ(History(" --port '" + port + "'").size(), 4u) << port;
  const TCliRun stats = RunCli(home, "history --stats");
  EXPECT_TRUE(Has(stats.out, "per port:\n  COM" + number)) << stats.out;
  EXPECT_TRUE(Has(stats.out, " 4\nmedian")) << stats.out;

  // A device with a long path keeps the table's columns in line.
  const std::string longPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2.4.1:1.0-port0";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(record.c_str(), &db), SQLITE_OK);
  const std::string insert = "INSERT INTO jobs (job, started_ms, port, device, com, serial, result) VALUES ('info', 1, '" +
                             longPath + "', '" + longPath + "', 0, 'X1', 'done')";
  ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const TCliRun table = RunCli(home, "history");
  const std::vector<std::string> lines = Lines(table.out);
  ASSERT_EQ(lines.size(), 6u) << table.out;
  const size_t serialColumn = lines[0].find("serial");
  for (const std::string& line : lines)
    EXPECT_TRUE(line.compare(serialColumn, 2, "24") == 0 || line.compare(serialColumn, 2, "X1") == 0 ||
                line.compare(serialColumn, 6, "serial") == 0)
        << table.out;
}

// history ends with a status of the table whatever happens: a record path
// that is a FIFO, a record switched off in one of the usual words (no file of
// that name is made), an output closed early, Ctrl-C.
TEST_F(THistoryCliTest, HistoryEndsWithAStatusOfTheTable) {
  const fs::path fifo = home / "fifo.sqlite";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const TRun onFifo = RunShell("RIZAVAZI_RECORD='" + fifo.string() + "' timeout 10 '" + RIZAVAZI_CLI +
                               "' history 2>&1");
  EXPECT_EQ(onFifo.status, 1) << onFifo.out;
  EXPECT_TRUE(Has(onFifo.out, fifo.string() + " is not a regular file")) << onFifo.out;

  for (const char* off : {"no", "false", "none", " off"}) {
    const TRun run = RunShell("cd '" + home.string() + "' && RIZAVAZI_RECORD='" + off + "' '" + RIZAVAZI_CLI +
                              "' history 2>&1");
    EXPECT_EQ(run.status, 1) << off;
    EXPECT_TRUE(Has(run.out, std::string("the production record is off: RIZAVAZI_RECORD=") + off + " switches it off"))
        << run.out;
  }
  for (const char* name : {"no", "false", "none", " off"}) EXPECT_FALSE(fs::exists(home / name)) << name;

  // With no HOME at all (env -i) the record is the user's, in the home of the
  // user database, not a setting the user never made.
  const passwd* user = getpwuid(geteuid());
  ASSERT_TRUE(user && user->pw_dir);
  const TRun bare = RunShell("env -i '" + std::string(RIZAVAZI_CLI) + "' history --limit 1 2>&1 >/dev/null");
  EXPECT_EQ(bare.status, 0) << bare.out;
  EXPECT_TRUE(Has(bare.out, std::string(user->pw_dir) + "/.local/share/rizavazi/record.sqlite") || bare.out.empty())
      << bare.out;
  EXPECT_FALSE(Has(bare.out, "switched off")) << bare.out;

  // A record long enough to fill a pipe.
  StartUnit(kCom, {"--preset", "m328", "--set", "lock=0xFC"});
  ASSERT_EQ(RunCli(home, "info" + Port(kCom)).status, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(record.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
                         " INSERT INTO jobs (job, started_ms, port, com, result) SELECT 'info', i, 'COM1', 1, 'done' FROM n",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const fs::path statusFile = home / "status";
  RunShell("(RIZAVAZI_HOME='" + home.string() + "' '" + RIZAVAZI_CLI + "' history 2>/dev/null; echo $? >'" +
           statusFile.string() + "') | head -1 >/dev/null");
  std::ifstream statusText(statusFile);
  std::string headStatus;
  std::getline(statusText, headStatus);
  EXPECT_EQ(headStatus, "1");

  // Ctrl-C while it writes into a pipe nobody reads.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t cli = fork();
  if (cli == 0) {
    close(out[0]);
    if (dup2(out[1], 1) < 0 || !freopen("/dev/null", "w", stderr)) _exit(126);
    setenv("RIZAVAZI_HOME", home.c_str(), 1);
    execl(RIZAVAZI_CLI, RIZAVAZI_CLI, "history", nullptr);
    _exit(127);
  }
  close(out[1]);
  int queued = 0;
  for (int i = 0; i < 1000 && queued < 4096; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ioctl(out[0], FIONREAD, &queued);
  }
  ASSERT_GE(queued, 4096);
  kill(cli, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(cli, &status, 0), cli);
  close(out[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// AUTO uploads only a file later than the unit's firmware, as the window's
// AUTO mode does; --yes answers no downgrade, --allow-older may. A chosen
// file that does not load is a failed job with its row; a directory that
// cannot be read is a local failure (1), not a refusal.
TEST_F(THistoryCliTest, AutoUploadsOnlyALaterFileAndEveryEndIsARow) {
  StartUnit(kCom, {"--preset", "m328", "--set", "lock=0xFC"});  // runs 240312A
  const auto directoryWith = [&](const std::string& name, const std::string& file) {
    fs::create_directories(home / name);
    return Firmware(name + "/" + file, 0x800, 12);
  };
  const fs::path later = directoryWith("later", "261212a_holmet2_v81.hex");
  directoryWith("older", "240101a_holmet2_v81.hex");
  const auto autoRun = [&](const std::string& name, const std::string& options) {
    return RunCli(home, "upload --yes --auto '" + (home / name).string() + "'" + options + Port(kCom));
  };
  struct TCase {
    const char* what;
    const char* directory;
    const char* options;
    int status;
    const char* result;
    const char* said;
  } cases[] = {
      {"later: uploaded", "later", "", 0, "done", "HEX succesfully uploaded"},
      {"the same again: not uploaded", "later", "", 3, "refused",
       "is not later than the unit's firmware 261212a: nothing uploaded (--allow-older uploads it all the same)"},
      {"older: --yes is no answer", "older", "", 3, "refused", "is not later than the unit's firmware 261212a"},
      {"older with --allow-older", "older", " --allow-older", 0, "done", "HEX succesfully uploaded"},
  };
  for (const TCase& c : cases) {
    const TCliRun run = autoRun(c.directory, c.options);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.out << run.err;
    EXPECT_TRUE(Has(run.out + run.err, c.said)) << c.what << "\n" << run.out << run.err;
    EXPECT_EQ(Newest("result"), c.result) << c.what;
    EXPECT_EQ(Newest("job"), "upload") << c.what;
  }

  fs::create_directories(home / "broken");
  std::ofstream(home / "broken" / "270101a_holmet2_v81.hex") << "not a HEX file\n";
  const TCliRun broken = autoRun("broken", "");
  EXPECT_EQ(broken.status, 1) << broken.err;
  EXPECT_TRUE(Has(broken.err, "HEX lodaing - failed...")) << broken.err;
  EXPECT_EQ(Newest("result"), "failed");
  EXPECT_EQ(Newest("file"), (home / "broken" / "270101a_holmet2_v81.hex").string());

  // A directory this user may not read, before any unit is asked for.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  fs::create_directories(home / "closed");
  fs::permissions(home / "closed", fs::perms::owner_all);
  const TRun closed = RunShell("RIZAVAZI_HOME='" + home.string() + "' setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                               RIZAVAZI_CLI + "' upload --auto '" + (home / "closed").string() + "'" + Port(kCom) +
                               " 2>&1");
  EXPECT_EQ(closed.status, 1) << closed.out;
  EXPECT_TRUE(Has(closed.out, "AUTO: the firmware directory cannot be read")) << closed.out;
  EXPECT_TRUE(Has(closed.out, "Permission denied")) << closed.out;
}

}  // namespace
