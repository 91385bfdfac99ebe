// A rack of units programmed at once against one alone: rizavazi-cli uploads
// a full ATmega328 application to simulated units with line pacing and page
// times (zeksim --realistic), first to one unit, then to four at once with
// one --port each. The ratio of the medians is what programming in parallel
// costs on top of one unit; the target is at most 1.15.
//
// Usage: multi_port_bench [repetitions]   (default 3; medians are printed)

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

// Wall time of one upload to `units` fresh units; negative when it failed.
double UploadToUnits(const fs::path& home, const fs::path& firmware, int units) {
  std::vector<std::unique_ptr<TZeksimProcess>> rack;
  std::string ports;
  for (int i = 0; i < units; ++i) {
    rack.push_back(std::make_unique<TZeksimProcess>(
        home, kFirstCom + i, std::vector<std::string>{"--preset", "m328", "--realistic", "--set", "lock=0xFC"}));
    ports += " --port COM" + std::to_string(kFirstCom + i);
  }
  const auto t0 = std::chrono::steady_clock::now();
  const TCliRun run = RunCli(home, "upload --yes --timeout 20" + ports + " '" + firmware.string() + "'");
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (run.status != 0) {
    std::fprintf(stderr, "%d units: exit %d\n%s%s", units, run.status, run.out.c_str(), run.err.c_str());
    return -1;
  }
  return ms;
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
  std::vector<double> one, rack;
  int failures = 0;
  for (int r = 0; r < reps; ++r) {
    // Alternating keeps a drift of the machine's load from favouring either side.
    const double a = UploadToUnits(home, firmware, 1);
    const double b = UploadToUnits(home, firmware, kRack);
    if (a < 0 || b < 0) {
      ++failures;
      continue;
    }
    one.push_back(a);
    rack.push_back(b);
  }
  fs::remove_all(home);
  if (one.empty()) return 1;
  const double ratio = Median(rack) / Median(one);
  std::printf("one unit     %7.0f ms\n", Median(one));
  std::printf("%d at once    %7.0f ms\n", kRack, Median(rack));
  std::printf("ratio %.3f (target <= 1.15)%s\n", ratio, ratio <= 1.15 ? "" : "  *");
  return failures ? 1 : 0;
}
