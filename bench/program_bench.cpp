// Upload and download of whole firmware images to the simulated unit with
// line pacing and page times: the wall time of each job next to the time its
// bytes need on the line (every byte both ways, 10 bit times at the rate it
// went at) plus the unit's flash page times. The ratio is what the host and
// the simulation add; the target is at most 1.10. Above 115200 the rate is
// the one chosen for the channel (SetLineRate), reached by the head read's
// switch; each row also gives its speed-up against the same job at 115200 in
// the same run. Every download is compared with the image uploaded.
//
// Every upload reads its pages back and every download reads each page
// twice (the default); --no-verify measures the jobs without those checks.
//
// Usage: program_bench [--no-verify] [repetitions] [preset...]   (default 3; medians are printed)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/head_read.h"
#include "image/hex_file.h"
#include "job/job_runner.h"
#include "line_unit.h"
#include "link/line_rate.h"
#include "link/port_opener.h"
#include "link/virtual_line.h"
#include "link/zek_chan.h"
#include "tests/support/session_access.h"
#include "unit_preset.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCom = 250;
constexpr uint8_t kHsBit = 0x08;

struct TCase {
  const char* preset;
  int baud;  // the unit's bootloader has the HS bit from 115200 on; above it the channel's chosen rate
};

struct TSample {
  double wallMs = 0, lineMs = 0, pageMs = 0, bytes = 0, exchanges = 0;
  // Wall time beyond line and page times, per exchange.
  double ExtraUs() const { return exchanges > 0 ? (wallMs - lineMs - pageMs) * 1000.0 / exchanges : 0; }
  double Ratio() const { return wallMs / (lineMs + pageMs); }
};

struct TMeasured {
  TSample up, down;
  double nopExtraUs = 0;  // the peer: one bare NOP exchange beyond its line time
  bool ok = false;
};

// The peer of the jobs in the same run: bare NOP exchanges on the same paced
// line (no worker, no job engine), median wall time beyond their line time.
// It is what the simulated unit's thread and the machine's scheduler add to
// any exchange, whatever the host does.
double NopExtraUs(CLineUnit& unit, CZEKchan& chan, int baud) {
  // A unit thread woken late misses the 1 ms window after its announce on a
  // loaded machine; power it on again then.
  for (int attempt = 0; attempt < 5 && !chan.Connected(); ++attempt) {
    for (int i = 0; i < 300 && !chan.Connected(); ++i) SessionOf(chan).ConnectLink();
    if (!chan.Connected()) unit.PowerCycle();
  }
  if (!chan.Connected()) return -1;
  SessionOf(chan).Port().SetReadTimeout(kReadWaitNormal);
  if (baud != 57600) SessionOf(chan).ChangeSpeed(SpeedCodeOfBaud(baud));
  std::vector<double> extra;
  for (int i = 0; i < 300; ++i) {
    const double line0 = unit.With([](CUnitEngine& e) { return e.Stats().lineUs; });
    const auto t0 = std::chrono::steady_clock::now();
    if (SessionOf(chan).Frames().SendCmd(NOP) != TFrameResult::kDone) continue;
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    extra.push_back(us - (unit.With([](CUnitEngine& e) { return e.Stats().lineUs; }) - line0));
  }
  if (baud != 57600) SessionOf(chan).ChangeSpeed(0);
  std::sort(extra.begin(), extra.end());
  return extra.empty() ? -1 : extra[extra.size() / 2];
}

// Runs a posted job to its end; the wall time and what the unit counted.
TSample RunMeasured(CLineUnit& unit, CZEKchan& chan, const TUnitPreset& preset, bool& ok,
                    const std::function<TPostResult(CZEKchan&)>& post) {
  const TUnitStats before = unit.With([](CUnitEngine& e) { return e.Stats(); });
  const auto t0 = std::chrono::steady_clock::now();
  ok = post(chan) == TPostResult::kDone;
  // A coarse look: the poller must not take the CPU from the worker and the unit.
  while (ok && chan.JobPending()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto t1 = std::chrono::steady_clock::now();
  ok = ok && chan.JobResult() == TJobResult::kDone;
  if (!ok) std::fprintf(stderr, "job failed: %s / %s\n", chan.ResultMessage().c_str(), chan.ResultDetail().c_str());
  const TUnitStats after = unit.With([](CUnitEngine& e) { return e.Stats(); });
  TSample s;
  s.exchanges = after.frames + after.checkBytes - before.frames - before.checkBytes;
  s.wallMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
  s.lineMs = (after.lineUs - before.lineUs) / 1000.0;
  s.pageMs = ((after.pagesErased - before.pagesErased) * static_cast<double>(preset.pageEraseUs) +
              (after.pagesWritten - before.pagesWritten) * static_cast<double>(preset.pageWriteUs)) /
             1000.0;
  return s;
}

TMeasured MeasureOnce(const TCase& c, const fs::path& dir, bool noVerify) {
  TMeasured m;
  TUnitConfig config;
  config.preset = *FindUnitPreset(c.preset);
  config.pacing = true;
  config.pageTimes = true;
  auto line = std::make_shared<CVirtualLine>();
  CLineUnit unit(line, config);
  unit.With([&](CUnitEngine& e) {
    TUnitIdentity& id = e.Image().id;
    id.blVersion = static_cast<uint8_t>(c.baud >= 115200 ? (id.blVersion | kHsBit) : (id.blVersion & ~kHsBit));
    e.Image().WriteBootHead();
  });
  auto ports = std::make_shared<CPortOpener>();
  ports->RegisterVirtualLine(kCom, line);
  CZEKchan chan{MakeJobRunner()};
  chan.SetPortOpener(ports);
  chan.SetSkipVerify(noVerify);
  // 115200 is the units' own choice, reached without a chosen rate.
  if (c.baud > 115200 && chan.SetLineRate(c.baud) != 0) return m;
  if (chan.OpenPort(kCom, 57600) != 0) return m;
  unit.Start();
  m.nopExtraUs = NopExtraUs(unit, chan, c.baud);
  if (m.nopExtraUs < 0) {
    std::fprintf(stderr, "%s: no connection\n", c.preset);
    return m;
  }
  if (chan.StartThread() != 0) return m;
  for (int i = 0; i < 5000 && !chan.Connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!chan.Connected() || chan.PostReadHead() != TPostResult::kDone) {
    std::fprintf(stderr, "%s: no connection\n", c.preset);
    return m;
  }
  while (chan.JobPending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (chan.JobResult() != TJobResult::kDone) {
    std::fprintf(stderr, "%s: head read failed: %s\n", c.preset, chan.ResultDetail().c_str());
    return m;
  }

  // A full application: every byte of the area holds code.
  const uint32_t limit = static_cast<uint32_t>(JobOf(chan).Head().imageLimit);
  THexFile firmware(limit);
  for (uint32_t a = 0; a < limit; ++a) firmware.data[a] = static_cast<uint8_t>((a * 7 + 3) % 255);
  const fs::path upload = dir / "240101A_bench.hex", download = dir / "down.hex";
  if (firmware.StoreHex(upload) != 0) return m;

  bool upOk = false, downOk = false;
  m.up = RunMeasured(unit, chan, config.preset, upOk, [&](CZEKchan& ch) { return ch.PostUpload(upload, nullptr); });
  m.down = RunMeasured(unit, chan, config.preset, downOk, [&](CZEKchan& ch) { return ch.PostDownload(download); });
  m.up.bytes = m.down.bytes = limit;
  const int unitBaud = unit.With([](CUnitEngine& e) { return e.Baud(); });
  THexFile downloaded(limit);
  const uint32_t start = JobOf(chan).Head().family == FAMILY_SAMC ? 0xC000 : 0;
  const bool exact = downOk && downloaded.LoadHex(download) == 0 &&
                     std::equal(firmware.data.get() + start, firmware.data.get() + limit, downloaded.data.get() + start);
  if (downOk && !exact) std::fprintf(stderr, "%s at %d: the download differs from the upload\n", c.preset, c.baud);
  m.ok = upOk && downOk && exact && unitBaud == c.baud;
  if (unitBaud != c.baud) std::fprintf(stderr, "ran at %d baud\n", unitBaud);
  chan.ClosePort();
  unit.Stop();
  return m;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void PrintRow(const char* what, const TCase& c, const std::vector<TSample>& s, double nopExtraUs, double wallAt115200) {
  std::vector<double> wall, line, page, ratio, extra;
  for (const TSample& x : s) {
    wall.push_back(x.wallMs);
    line.push_back(x.lineMs);
    page.push_back(x.pageMs);
    ratio.push_back(x.Ratio());
    extra.push_back(x.ExtraUs());
  }
  const double wallMs = Median(wall);
  std::printf("%-6s %-8s %7d %4.0f KiB  wall %6.0f ms  line %6.0f ms  pages %5.0f ms  ratio %5.3f%s  "
              "x115200 %5.3f  extra/exchange %5.0f us (bare NOP %4.0f us)\n",
              c.preset, what, c.baud, s.empty() ? 0 : s[0].bytes / 1024, wallMs, Median(line), Median(page),
              Median(ratio), Median(ratio) <= 1.10 ? "" : "*", wallAt115200 > 0 ? wallMs / wallAt115200 : 0,
              Median(extra), nopExtraUs);
}

}  // namespace

int main(int argc, char** argv) {
  const bool noVerify = argc > 1 && std::string(argv[1]) == "--no-verify";
  const int first = noVerify ? 2 : 1;
  const int reps = argc > first ? std::max(1, std::atoi(argv[first])) : 3;
  std::vector<std::string> presets;
  for (int i = first + 1; i < argc; ++i) presets.push_back(argv[i]);
  if (presets.empty()) presets = {"m328", "samc21", "m128"};
  const fs::path dir = fs::temp_directory_path() / ("program_bench_" + std::to_string(getpid()));
  fs::create_directories(dir / "TESTBL");
  setenv("RIZAVAZI_HOME", dir.c_str(), 1);
  std::printf("upload and download of a full application, line pacing and page times, median of %d, %s\n", reps,
              noVerify ? "--no-verify (pages written are not read back, pages read once)"
                       : "checked (pages written read back, pages read twice)");
  std::printf("ratio = wall / (line time of all bytes + page times), target <= 1.10 (* above); "
              "x115200 = wall / wall of the same job at 115200\n");
  int failures = 0;
  std::vector<TCase> cases;
  for (const std::string& p : presets) {
    const char* name = FindUnitPreset(p) ? FindUnitPreset(p)->name : nullptr;
    if (!name) {
      std::fprintf(stderr, "no preset %s\n", p.c_str());
      return 2;
    }
    // The ATmega128 has no high-speed bit of its own: its rows are the two
    // rates of the units' defaults.
    const bool raised = p != "m128";
    for (int baud : {115200, 250000, 500000, 1000000, 57600})
      if (raised || baud <= 115200) cases.push_back({name, baud});
  }
  double upAt115200 = 0, downAt115200 = 0;
  for (const TCase& c : cases) {
    std::vector<TSample> up, down;
    std::vector<double> nop;
    for (int r = 0; r < reps; ++r) {
      const TMeasured m = MeasureOnce(c, dir, noVerify);
      if (!m.ok) {
        ++failures;
        continue;
      }
      nop.push_back(m.nopExtraUs);
      up.push_back(m.up);
      down.push_back(m.down);
    }
    std::vector<double> upWall, downWall;
    for (const TSample& x : up) upWall.push_back(x.wallMs);
    for (const TSample& x : down) downWall.push_back(x.wallMs);
    if (c.baud == 115200) {
      upAt115200 = Median(upWall);
      downAt115200 = Median(downWall);
    }
    PrintRow("upload", c, up, Median(nop), upAt115200);
    PrintRow("download", c, down, Median(nop), downAt115200);
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  if (failures) std::printf("%d runs failed\n", failures);
  return failures ? 1 : 0;
}
