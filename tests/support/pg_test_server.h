#pragma once
// A PostgreSQL server of the test's own: made with initdb in a temporary
// directory, listening on a unix socket there and on no network address,
// run by an unprivileged user (the server refuses to run as root: under root
// it runs as "nobody", which owns the directory). The tests stop it, kill it
// and freeze it (SIGSTOP) to see what the stations make of that.

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

class CTestPgServer {
 public:
  // The superuser initdb makes; every test database is made by it.
  static constexpr const char* kAdmin = "rizavazi_test";

  CTestPgServer() = default;
  ~CTestPgServer() {
    Resume();
    if (started_) RunAsServer(Tool("pg_ctl") + " -D " + Data() + " -m immediate stop >/dev/null 2>&1");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  CTestPgServer(const CTestPgServer&) = delete;
  CTestPgServer& operator=(const CTestPgServer&) = delete;

  // Makes the cluster and starts it; false with `error` set when it cannot.
  bool Create(std::string& error) {
    const std::string initdb = Tool("initdb");
    if (initdb.empty()) {
      error = "no initdb on PATH or in /usr/lib/postgresql/*/bin (scripts/setup.sh installs postgresql)";
      return false;
    }
    char pattern[] = "/tmp/rizavazi_pg_XXXXXX";
    if (!mkdtemp(pattern)) {
      error = "no temporary directory";
      return false;
    }
    dir_ = pattern;
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (!nobody || chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        error = "cannot hand " + dir_ + " to the user nobody";
        return false;
      }
    }
    const TRun made = RunAsServer(initdb + " -D " + Data() + " -U " + kAdmin +
                                  " --auth=trust -E UTF8 --no-locale --no-sync >" + dir_ + "/initdb.log 2>&1");
    if (made.status != 0) {
      error = "initdb failed: " + ReadFile(dir_ + "/initdb.log");
      return false;
    }
    return Start(error);
  }

  bool Start(std::string& error) {
    const TRun run = RunAsServer(Tool("pg_ctl") + " -D " + Data() + " -l " + dir_ +
                                 "/server.log -w -t 30 -o \"-c listen_addresses='' -k " + dir_ +
                                 " -c fsync=off -c max_connections=40\" start >/dev/null 2>&1");
    started_ = run.status == 0;
    if (!started_) error = "the server did not start: " + ReadFile(dir_ + "/server.log");
    return started_;
  }
  // Stops it at once, as a power cut would: open transactions are lost.
  bool Kill() {
    Resume();
    const TRun run = RunAsServer(Tool("pg_ctl") + " -D " + Data() + " -m immediate stop >/dev/null 2>&1");
    started_ = false;
    return run.status == 0;
  }
  // Freezes every process of the server, as a cut network looks to a client.
  void Pause() {
    frozen_ = Processes();
    for (const pid_t pid : frozen_) kill(pid, SIGSTOP);
  }
  void Resume() {
    for (const pid_t pid : frozen_) kill(pid, SIGCONT);
    frozen_.clear();
  }

  // A connection string for `database` as `user`.
  std::string Conninfo(const std::string& database, const std::string& user = kAdmin) const {
    return "host=" + dir_ + " dbname=" + database + " user=" + user;
  }
  // Runs SQL as the superuser through psql; its output, or nothing on failure.
  TRun Sql(const std::string& database, const std::string& sql) const {
    const std::string file = dir_ + "/statement.sql";
    std::ofstream(file) << sql;
    return RunShell(Tool("psql") + " -X -q -A -t -v ON_ERROR_STOP=1 \"" + Conninfo(database) + "\" -f " + file +
                    " 2>&1");
  }
  const std::string& Directory() const { return dir_; }

 private:
  std::string Data() const { return dir_ + "/data"; }

  TRun RunAsServer(const std::string& command) const {
    if (geteuid() != 0) return RunShell(command);
    // Written to a file, so that the command's own quotes stay as they are.
    const std::string script = dir_ + "/as_server.sh";
    std::ofstream(script) << command << "\n";
    return RunShell("runuser -u nobody -- sh " + script);
  }

  // The postmaster (first line of postmaster.pid) and its children.
  std::vector<pid_t> Processes() const {
    std::vector<pid_t> pids;
    std::ifstream pidFile(Data() + "/postmaster.pid");
    pid_t postmaster = 0;
    if (!(pidFile >> postmaster) || postmaster <= 0) return pids;
    pids.push_back(postmaster);
    if (DIR* proc = opendir("/proc")) {
      while (const dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        pid_t parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == postmaster)
          pids.push_back(pid);
      }
      closedir(proc);
    }
    return pids;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 public:
  // A program of the server's: on PATH, else of the newest version installed.
  static std::string Tool(const std::string& name) {
    if (RunShell("command -v " + name + " >/dev/null 2>&1").status == 0) return name;
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& version : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      const auto tool = version.path() / "bin" / name;
      if (std::filesystem::exists(tool)) found.push_back(tool);
    }
    if (found.empty()) return "";
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return std::atoi(a.parent_path().parent_path().filename().c_str()) <
             std::atoi(b.parent_path().parent_path().filename().c_str());
    });
    return found.back().string();
  }

 private:
  std::string dir_;
  bool started_ = false;
  std::vector<pid_t> frozen_;
};
