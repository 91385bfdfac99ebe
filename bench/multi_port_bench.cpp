// A rack of units programmed at once against one alone: rizavazi-cli uploads
// a full ATmega328 application to simulated units with line pacing and page
// times (zeksim --realistic), first to one unit, then to four at once with
// one --port each, and follows the JSON events as they arrive.
//
// Programming time is, per unit, from the upload job's first step after its
// head read ("Load HEX") to its result; the rack's is the slowest unit's. The ratio of the medians (rack
// against one) is what programming in parallel costs; the target is at most
// 1.15. The whole run (start to exit) is printed as well: it adds the
// connection, whose length varies from unit to unit with when the simulated
// unit's announce is caught.
//
// Usage: multi_port_bench [repetitions]   (default 3; medians are printed)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/hex_file.h"
#include "tests/support/zeksim_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFirstCom = 240;
constexpr int kRack = 4;
constexpr uint32_t kApplication = 0x7000;  // an ATmega328's flash below its bootloader

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct TRackRun {
  double wholeMs = -1;        // start to exit
  double programmingMs = -1;  // the slowest unit's upload job
  bool overlapped = true;     // every unit's upload job ran while every other's did
};

using TClock = std::chrono::steady_clock;

double Ms(TClock::time_point from, TClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// One upload to `units` fresh units; wholeMs stays negative when it failed.
TRackRun UploadToUnits(const fs::path& home, const fs::path& firmware, int units) {
  std::vector<std::unique_ptr<TZeksimProcess>> rack;
  std::string ports;
  for (int i = 0; i < units; ++i) {
    rack.push_back(std::make_unique<TZeksimProcess>(
        home, kFirstCom + i, std::vector<std::string>{"--preset", "m328", "--realistic", "--set", "lock=0xFC"}));
    ports += " --port COM" + std::to_string(kFirstCom + i);
  }
  const std::string command = "RIZAVAZI_HOME='" + home.string() + "' '" RIZAVAZI_CLI "' upload --yes --json --timeout 30" +
                              ports + " '" + firmware.string() + "' </dev/null 2>/dev/null";
  std::vector<TClock::time_point> start(static_cast<size_t>(units)), end(static_cast<size_t>(units));
  std::vector<bool> started(static_cast<size_t>(units)), ended(static_cast<size_t>(units));
  TRackRun run;
  const TClock::time_point t0 = TClock::now();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char line[4096];
  std::string failures;  // the result events of units whose job failed
  while (std::fgets(line, sizeof line, pipe)) {
    const TClock::time_point now = TClock::now();
    const std::string text = line;
    if (text.find("\"event\":\"result\"") != std::string::npos && text.find("\"result\":0,") == std::string::npos)
      failures += text;
    // One unit alone has untagged events; the rack's carry their port.
    int unit = 0;
    for (int i = 0; i < units && units > 1; ++i)
      if (text.find("\"port\":\"COM" + std::to_string(kFirstCom + i) + "\"") != std::string::npos) unit = i;
    const size_t u = static_cast<size_t>(unit);
    // The upload job's first step after its own head read (a short step may
    // pass between two looks at the job, so any of them counts).
    const bool uploading = text.find("\"event\":\"step\"") != std::string::npos &&
                           text.find("\"text\":\"Read Head\"") == std::string::npos;
    if (!started[u] && uploading) {
      start[u] = now;
      started[u] = true;
    }
    if (text.find("\"event\":\"result\"") != std::string::npos) {
      end[u] = now;
      ended[u] = true;
    }
  }
  const int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%d units: exit %d\n%s", units, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                 failures.c_str());
    return run;
  }
  run.wholeMs = Ms(t0, TClock::now());
  TClock::time_point lastStart = start[0], firstEnd = end[0];
  for (size_t i = 0; i < start.size(); ++i) {
    if (!started[i] || !ended[i]) {
      std::fprintf(stderr, "unit %zu: no upload job seen\n", i);
      run.wholeMs = -1;
      return run;
    }
    run.programmingMs = std::max(run.programmingMs, Ms(start[i], end[i]));
    lastStart = std::max(lastStart, start[i]);
    firstEnd = std::min(firstEnd, end[i]);
  }
  run.overlapped = lastStart < firstEnd;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path home = fs::temp_directory_path() / ("multi_port_bench_" + std::to_string(getpid()));
  fs::create_directories(home);
  THexFile hex(0x8000);
  for (uint32_t a = 0; a < kApplication; ++a) hex.data[a] = static_cast<uint8_t>((a * 7 + 3) % 255);
  const fs::path firmware = home / "261212A_holmet2_v81.hex";
  if (hex.StoreHex(firmware) != 0) {
    std::fprintf(stderr, "cannot write %s\n", firmware.c_str());
    return 1;
  }
  std::printf("upload of %u KiB to paced simulated ATmega328 units (zeksim --realistic), median of %d\n",
              kApplication / 1024, reps);
  std::fflush(stdout);  // the simulated units are forked from here
  std::vector<double> oneProgramming, rackProgramming, oneWhole, rackWhole;
  int failures = 0, apart = 0;
  for (int r = 0; r < reps; ++r) {
    // Alternating keeps a drift of the machine's load from favouring either side.
    const TRackRun a = UploadToUnits(home, firmware, 1);
    const TRackRun b = UploadToUnits(home, firmware, kRack);
    if (a.wholeMs < 0 || b.wholeMs < 0) {
      ++failures;
      continue;
    }
    apart += !b.overlapped;
    oneProgramming.push_back(a.programmingMs);
    rackProgramming.push_back(b.programmingMs);
    oneWhole.push_back(a.wholeMs);
    rackWhole.push_back(b.wholeMs);
  }
  fs::remove_all(home);
  if (oneProgramming.empty()) return 1;
  const double ratio = Median(rackProgramming) / Median(oneProgramming);
  std::printf("                 programming   whole run\n");
  std::printf("one unit         %8.0f ms  %8.0f ms\n", Median(oneProgramming), Median(oneWhole));
  std::printf("%d at once        %8.0f ms  %8.0f ms\n", kRack, Median(rackProgramming), Median(rackWhole));
  std::printf("ratio            %8.3f     %8.3f   (programming: target <= 1.15)%s\n", ratio,
              Median(rackWhole) / Median(oneWhole), ratio <= 1.15 ? "" : "  *");
  if (apart) std::printf("in %d of %d runs the units' upload jobs did not all overlap\n", apart, reps);
  return failures ? 1 : 0;
}
