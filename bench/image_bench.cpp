// Converting a full 1 MiB image: load Intel HEX or S37, store Intel HEX.
// Prints the median of several runs for rizavazi (in the process, and as the
// rizavazi-cli convert process) next to srec_cat doing the same conversion in
// the same run, and the ratio rizavazi-cli / srec_cat (below 1: faster).
//
// usage: image_bench [runs]   (needs srec_cat on PATH; default 9 runs)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "image/hex_file.h"

extern char** environ;

namespace {

constexpr std::uint32_t kImageSize = 0x100000;

double MedianMs(int runs, const std::function<bool()>& job) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!job()) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Runs a program with its output discarded; true when it exits with 0.
bool Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ConvertInProcess(const std::filesystem::path& in, const std::filesystem::path& out) {
  THexFile image(kImageSize);
  if (image.LoadHex(in) != 0 || image.StoreHex(out) != 0) {
    std::fprintf(stderr, "rizavazi: %s\n", image.errorText);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rizavazi-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  // 1 MiB of random firmware bytes, laid out as Intel HEX and S37 by srec_cat.
  std::mt19937 random(1);
  std::vector<char> bytes(kImageSize);
  for (char& b : bytes) b = static_cast<char>(random());
  const auto binary = dir / "image.bin";
  if (std::FILE* f = std::fopen(binary.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  const auto hex = dir / "image.hex";
  const auto s37 = dir / "image.s37";
  if (!Spawn({"srec_cat", binary, "-binary", "-o", hex, "-Intel"}) ||
      !Spawn({"srec_cat", binary, "-binary", "-Execution_Start_Address", "0", "-o", s37, "-Motorola",
              "-address-length=4"})) {
    std::fprintf(stderr, "image_bench: srec_cat is needed (bash scripts/setup.sh)\n");
    return 1;
  }

  std::printf("1 MiB image, median of %d runs (ms)\n", runs);
  std::printf("%-22s %12s %14s %10s %22s\n", "input", "in-process", "rizavazi-cli", "srec_cat", "ratio cli/srec_cat");
  int status = 0;
  struct {
    const char* name;
    std::filesystem::path in;
    const char* kind;
  } inputs[] = {{"Intel HEX -> Intel HEX", hex, "-Intel"}, {"S37 -> Intel HEX", s37, "-Motorola"}};
  for (const auto& input : inputs) {
    const auto ours = dir / "ours.hex";
    const auto theirs = dir / "theirs.hex";
    const double inProcess = MedianMs(runs, [&] { return ConvertInProcess(input.in, ours); });
#ifdef RIZAVAZI_CLI
    const double cli = MedianMs(runs, [&] { return Spawn({RIZAVAZI_CLI, "convert", input.in, ours}); });
#else
    const double cli = -1;
#endif
    const double peer =
        MedianMs(runs, [&] { return Spawn({"srec_cat", input.in, input.kind, "-o", theirs, "-Intel"}); });
    if (inProcess < 0 || cli < 0 || peer <= 0) status = 1;
    std::printf("%-22s %12.1f %14.1f %10.1f %22.2f\n", input.name, inProcess, cli, peer, peer > 0 ? cli / peer : 0);
  }
  std::filesystem::remove_all(dir);
  return status;
}
