// Fault soak: many upload and download jobs against simulated units on a
// virtual clock, at per-byte fault rates of 1e-5, 1e-4, 1e-3 and 1e-2 (each of
// drop, corrupt and duplicate at that rate, on the bytes the unit hears and
// on those it sends, from the post of the job), then pulled cables at random
// points. The jobs of a rate alternate uploads (read back, the default) and
// downloads (each page read twice, the default).
// Each job runs on a fresh unit cycling over the presets m328, m128,
// m32-basic, dspic4011, sh7047 and samc21, with a seeded random firmware
// image over most of the application area (upload_soak.h).
//
// Per rate and job kind it prints the jobs that succeeded, the silent
// corruptions among them (success reported while the unit does not hold what
// the upload sets, or the downloaded file is not what the unit holds), the
// failures grouped by the channel's message, the jobs that timed out, and
// the wall time; at the end the success against the fault rate.
// Then the physical faults (physical_soak.h): power cycles at random points
// of every job kind (half of them with a unit that announces again and
// again until it hears the check byte), restarts while idle, and hang-ups of
// real pseudo-terminals.
// The exit status is 1 when any silent corruption, or any hang of the
// physical part, was seen; with --no-verify (the operator's choice to skip
// the checks) silent corruptions are expected: their rate is printed and
// only hangs count.
//
// Usage: soak [--jobs N] [--pulls N] [--seed S] [--one PRESET] [--rates r,r,...]
//             [--short] [--limit MS] [--verbose] [--speed RATE] [--no-verify] [--uploads-only]
//             [--power-cycles N] [--idle-restarts N] [--hangups N] [--physical-only] [--one-case N] [--comm-log]
//   defaults: 1000 jobs and 100 pulled cables per rate, seed 1, all presets,
//   the channel's normal waits (--short: those of the fault tests), 120 s of
//   wall time per job before it counts as timed out; 240 power cycles, 60
//   idle restarts and 120 hang-ups. --physical-only skips the byte faults;
//   --one-case N runs only power cycle N (with --comm-log its log goes to
//   log.log). --speed RATE runs the jobs of the byte faults at that chosen
//   line rate.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/physical_soak.h"
#include "bench/upload_soak.h"
#include "link/line_rate.h"
#include "tests/support/short_timing.h"

namespace {

const char* const kPresets[] = {"m328", "m128", "m32-basic", "dspic4011", "sh7047", "samc21"};

struct TOptions {
  int jobs = 1000;
  int pulls = 100;
  uint64_t seed = 1;
  std::vector<std::string> presets{std::begin(kPresets), std::end(kPresets)};
  std::vector<double> rates{1e-5, 1e-4, 1e-3, 1e-2};
  int speed = 0;  // the jobs' chosen line rate
  bool noVerify = false;
  bool uploadsOnly = false;
  bool shortTiming = false;
  int limitMs = 120000;
  bool verbose = false;
  int powerCycles = 240;
  int idleRestarts = 60;
  int hangups = 120;
  bool physicalOnly = false;
  int oneCase = -1;
  bool commLog = false;
};

struct TTally {
  int jobs = 0, succeeded = 0, silent = 0, failed = 0, timedOut = 0, runnableAndWrong = 0;
  // Failures by the channel's message, and within it by its detail.
  std::map<std::string, std::map<std::string, int>> failures;
  std::map<std::string, int> timeouts;
  std::map<std::string, std::pair<int, int>> byPreset;  // succeeded without corruption, jobs
  double wallS = 0;

  void Add(const std::string& preset, const TSoakOutcome& o) {
    ++jobs;
    auto& p = byPreset[preset];
    ++p.second;
    switch (o.kind) {
      case TSoakOutcome::kSucceeded:
        ++succeeded;
        ++p.first;
        break;
      case TSoakOutcome::kSilentCorruption:
        ++succeeded;
        ++silent;
        break;
      case TSoakOutcome::kFailed:
        ++failed;
        ++failures[o.message][o.detail];
        break;
      case TSoakOutcome::kTimedOut:
        ++timedOut;
        ++timeouts[o.message];
        break;
    }
    if (o.runnableAndWrong) ++runnableAndWrong;
  }

  void Print(const char* title) const {
    std::printf("%s: %d jobs in %.1f s of wall time\n", title, jobs, wallS);
    std::printf("  succeeded            %6d\n", succeeded);
    std::printf("    silent corruptions %6d\n", silent);
    std::printf("  failed               %6d\n", failed);
    for (const auto& [message, details] : failures) {
      std::vector<std::pair<int, std::string>> sorted;
      int n = 0;
      for (const auto& [detail, count] : details) {
        sorted.emplace_back(count, detail);
        n += count;
      }
      std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
      std::printf("    %6d  %s\n", n, message.c_str());
      const size_t shown = std::min<size_t>(sorted.size(), 4);
      for (size_t i = 0; i < shown; ++i)
        std::printf("              %6d  %s\n", sorted[i].first, sorted[i].second.empty() ? "(no detail)" : sorted[i].second.c_str());
      if (sorted.size() > shown) {
        int rest = 0;
        for (size_t i = shown; i < sorted.size(); ++i) rest += sorted[i].first;
        std::printf("              %6d  (%zu other details)\n", rest, sorted.size() - shown);
      }
    }
    std::printf("  timed out            %6d\n", timedOut);
    for (const auto& [message, n] : timeouts) std::printf("    %6d  %s\n", n, message.c_str());
    std::printf("  failed with the run mark set on a wrong program: %d\n", runnableAndWrong);
    std::printf("  good per preset:");
    for (const auto& [preset, n] : byPreset) std::printf("  %s %d/%d", preset.c_str(), n.first, n.second);
    std::printf("\n");
  }
};

void Report(const char* what, int index, const std::string& preset, uint64_t seed, const TSoakOutcome& o) {
  std::printf("    %s %d (%s, seed %llu): %s%s%s%s%s [%d pages written, unit clock %llu ms]\n", what, index,
              preset.c_str(), static_cast<unsigned long long>(seed), o.message.empty() ? "success" : o.message.c_str(),
              o.detail.empty() ? "" : " / ", o.detail.c_str(), o.differs.empty() ? "" : "; differs: ",
              o.differs.c_str(), o.pagesWritten, static_cast<unsigned long long>(o.unitMs));
}

bool ParseOptions(int argc, char** argv, TOptions& opt) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--jobs" && hasValue) {
      opt.jobs = std::atoi(argv[++i]);
    } else if (a == "--pulls" && hasValue) {
      opt.pulls = std::atoi(argv[++i]);
    } else if (a == "--seed" && hasValue) {
      opt.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--one" && hasValue) {
      opt.presets = {argv[++i]};
      if (!FindUnitPreset(opt.presets[0])) {
        std::fprintf(stderr, "soak: no preset %s\n", opt.presets[0].c_str());
        return false;
      }
    } else if (a == "--rates" && hasValue) {
      opt.rates.clear();
      for (char* p = argv[++i]; *p;) {
        char* end = nullptr;
        opt.rates.push_back(std::strtod(p, &end));
        if (end == p) return false;
        p = *end == ',' ? end + 1 : end;
      }
    } else if (a == "--speed" && hasValue) {
      opt.speed = std::atoi(argv[++i]);
      if (SpeedCodeOfBaud(opt.speed) < 0) {
        std::fprintf(stderr, "soak: --speed takes one of %s\n", LineRateChoices());
        return false;
      }
    } else if (a == "--no-verify") {
      opt.noVerify = true;
    } else if (a == "--uploads-only") {
      opt.uploadsOnly = true;
    } else if (a == "--idle-restarts" && hasValue) {
      opt.idleRestarts = std::atoi(argv[++i]);
    } else if (a == "--short") {
      opt.shortTiming = true;
    } else if (a == "--limit" && hasValue) {
      opt.limitMs = std::atoi(argv[++i]);
    } else if (a == "--verbose") {
      opt.verbose = true;
    } else if (a == "--power-cycles" && hasValue) {
      opt.powerCycles = std::atoi(argv[++i]);
    } else if (a == "--hangups" && hasValue) {
      opt.hangups = std::atoi(argv[++i]);
    } else if (a == "--physical-only") {
      opt.physicalOnly = true;
    } else if (a == "--one-case" && hasValue) {
      opt.oneCase = std::atoi(argv[++i]);
    } else if (a == "--comm-log") {
      opt.commLog = true;
    } else {
      std::fprintf(stderr,
                   "usage: soak [--jobs N] [--pulls N] [--seed S] [--one PRESET] [--rates r,r,...] [--short] "
                   "[--limit MS] [--verbose] [--speed RATE] [--no-verify] [--uploads-only]\n"
                   "            [--power-cycles N] [--idle-restarts N] [--hangups N] [--physical-only] [--one-case N] "
                   "[--comm-log]\n");
      return false;
    }
  }
  return true;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void PrintCurve(const TOptions& opt, const std::vector<std::pair<double, TTally>>& curve) {
  std::printf("  %-10s", "preset");
  for (const auto& [rate, t] : curve) std::printf(" %12g", rate);
  std::printf("\n");
  for (const std::string& preset : opt.presets) {
    std::printf("  %-10s", preset.c_str());
    for (const auto& [rate, t] : curve) {
      const auto it = t.byPreset.find(preset);
      if (it == t.byPreset.end()) {
        std::printf(" %12s", "-");
      } else {
        char cell[32];
        std::snprintf(cell, sizeof cell, "%d/%d", it->second.first, it->second.second);
        std::printf(" %12s", cell);
      }
    }
    std::printf("\n");
  }
  std::printf("  %-10s", "all");
  for (const auto& [rate, t] : curve) std::printf(" %11.1f%%", t.jobs ? 100.0 * (t.succeeded - t.silent) / t.jobs : 0);
  std::printf("\n");
}

// The soak under byte faults; returns the silent corruptions seen, or -1
// when a clean upload failed.
int NoiseSoak(const TOptions& opt, const TBenchHome& home) {
  CUploadSoak soak(home.dir);
  const TLinkTiming timing = opt.shortTiming ? ShortLinkTiming() : TLinkTiming{};
  const auto start = std::chrono::steady_clock::now();

  // A clean upload per preset: it must succeed, and its length on the unit's
  // clock bounds the points where the cables are pulled.
  std::map<std::string, TSoakOutcome> clean;
  std::printf("clean uploads (seed %llu, %s waits):\n", static_cast<unsigned long long>(opt.seed),
              opt.shortTiming ? "short" : "normal");
  for (const std::string& preset : opt.presets) {
    TSoakJob job;
    job.preset = preset;
    job.seed = opt.seed;
    job.timing = timing;
    job.lineRate = opt.speed;
    job.limitMs = opt.limitMs;
    job.skipVerify = opt.noVerify;
    const auto t0 = std::chrono::steady_clock::now();
    const TSoakOutcome o = soak.Run(job);
    std::printf("  %-10s %s, %d data pages, %llu ms on the unit's clock, %.2f s wall\n", preset.c_str(),
                o.kind == TSoakOutcome::kSucceeded ? "ok" : "NOT OK", o.imagePages,
                static_cast<unsigned long long>(o.unitMs), Seconds(t0));
    if (o.kind != TSoakOutcome::kSucceeded) {
      Report("clean job", 0, preset, opt.seed, o);
      return -1;
    }
    clean[preset] = o;
  }
  std::fflush(stdout);

  int silentTotal = 0;
  int silentJobs = 0, succeededJobs = 0;
  std::vector<std::pair<double, TTally>> curve, downloadCurve;
  const char* const checked = opt.noVerify ? "unchecked" : "checked";
  for (size_t r = 0; r < opt.rates.size(); ++r) {
    const double rate = opt.rates[r];
    TTally jobs, downloads, pulls;
    char title[96];
    std::printf("\n=== per-byte rate %g (drop, corrupt and duplicate each) ===\n", rate);
    auto t0 = std::chrono::steady_clock::now();
    for (int j = 0; j < opt.jobs; ++j) {
      TSoakJob job;
      job.preset = opt.presets[static_cast<size_t>(j) % opt.presets.size()];
      job.rate = rate;
      job.seed = opt.seed * 1000003 + (r + 1) * 100000 + static_cast<uint64_t>(j);
      job.timing = timing;
      job.lineRate = opt.speed;
      job.limitMs = opt.limitMs;
      job.skipVerify = opt.noVerify;
      // Every preset gets both kinds: the kind turns after each round of presets.
      job.download = !opt.uploadsOnly && (static_cast<size_t>(j) / opt.presets.size()) % 2 == 1;
      const TSoakOutcome o = soak.Run(job);
      (job.download ? downloads : jobs).Add(job.preset, o);
      if (o.kind == TSoakOutcome::kSilentCorruption || o.kind == TSoakOutcome::kTimedOut || o.runnableAndWrong ||
          (opt.verbose && o.kind != TSoakOutcome::kSucceeded))
        Report(job.download ? "download" : "upload", j, job.preset, job.seed, o);
    }
    jobs.wallS = downloads.wallS = Seconds(t0);
    std::snprintf(title, sizeof title, "uploads, %s, at %g", checked, rate);
    jobs.Print(title);
    if (downloads.jobs > 0) {
      std::snprintf(title, sizeof title, "downloads, %s, at %g", checked, rate);
      downloads.Print(title);
    }
    std::fflush(stdout);

    t0 = std::chrono::steady_clock::now();
    CFaultRng pick(opt.seed * 7 + r);
    for (int j = 0; j < opt.pulls; ++j) {
      TSoakJob job;
      job.preset = opt.presets[static_cast<size_t>(j) % opt.presets.size()];
      job.rate = rate;
      job.seed = opt.seed * 1000003 + (r + 1) * 100000 + 50000 + static_cast<uint64_t>(j);
      job.timing = timing;
      job.lineRate = opt.speed;
      job.limitMs = opt.limitMs;
      job.skipVerify = opt.noVerify;
      const TSoakOutcome& base = clean[job.preset];
      // Half after a number of page writes, half after a time on the unit's
      // clock; both from the start to a little past the clean job's end.
      if (j % 2 == 0)
        job.pullAfterPages = static_cast<int64_t>(pick.Next() % static_cast<uint64_t>(base.pagesWritten + 2));
      else
        job.pullAfterMs = static_cast<int64_t>(pick.Next() % (base.unitMs + base.unitMs / 10 + 1));
      const TSoakOutcome o = soak.Run(job);
      pulls.Add(job.preset, o);
      if (o.kind == TSoakOutcome::kSilentCorruption || o.kind == TSoakOutcome::kTimedOut || o.runnableAndWrong ||
          opt.verbose)
        Report(job.pullAfterPages >= 0 ? "pull after pages" : "pull after ms", j, job.preset, job.seed, o);
    }
    pulls.wallS = Seconds(t0);
    std::snprintf(title, sizeof title, "pulled cables at %g", rate);
    pulls.Print(title);
    std::fflush(stdout);
    silentTotal += jobs.silent + downloads.silent + pulls.silent;
    silentJobs += jobs.silent + downloads.silent;
    succeededJobs += jobs.succeeded + downloads.succeeded;
    curve.emplace_back(rate, jobs);
    downloadCurve.emplace_back(rate, downloads);
  }

  std::printf("\nuploads (%s) against the per-byte fault rate (good / jobs):\n", checked);
  PrintCurve(opt, curve);
  if (!opt.uploadsOnly) {
    std::printf("downloads (%s) against the per-byte fault rate (good / jobs):\n", checked);
    PrintCurve(opt, downloadCurve);
  }
  std::printf("\nsilent corruptions: %d", silentTotal);
  if (succeededJobs > 0)
    std::printf(" (%.2f per 10,000 jobs that reported success)", 1e4 * silentJobs / succeededJobs);
  std::printf("; total wall time %.1f s\n", Seconds(start));
  return silentTotal;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions opt;
  if (!ParseOptions(argc, argv, opt)) return 2;
  TBenchHome home("soak");
  int bad = 0;
  if (!opt.physicalOnly) {
    const int silent = NoiseSoak(opt, home);
    if (silent < 0) return 1;
    // Skipping the checks is the operator's choice; what it costs is printed.
    if (!opt.noVerify) bad += silent;
  }
  TPhysicalOptions physical;
  physical.powerCycles = opt.powerCycles;
  physical.idleRestarts = opt.idleRestarts;
  physical.hangups = opt.hangups;
  physical.seed = opt.seed;
  physical.presets = opt.presets;
  physical.verbose = opt.verbose;
  physical.oneCase = opt.oneCase;
  physical.commLog = opt.commLog;
  bad += RunPhysicalSoak(physical, home.dir);
  return bad > 0 ? 1 : 0;
}
