// Success of whole jobs against the rate of byte faults on the line: head
// read, upload with read-back verify, download and EE reads (block and TWI),
// each against a simulated unit in the same process with the short waits of
// the fault tests. The per-byte rate is split evenly between dropped,
// corrupted and doubled bytes, in both directions (a doubled byte is what
// shifts a frame past its checksum now and then). A job counts as a success
// only when it
// reports success and its data are right (flash equals the file, the file
// equals the unit's memory).
//
// Usage: noise_curve [jobs per cell] [seconds per cell] [kinds] [line|instant]
//   defaults 20 jobs and 120 s; a cell stops early at its time limit and
//   reports the jobs it ran. kinds: letters of h u d e t (default all).
//   line (default): the unit on a virtual line against the real clock, with
//   the short waits of the fault tests; instant: the unit on a virtual clock
//   with the channel's normal waits (800 ms per byte), which cost no time.
//   With NOISE_CURVE_WHY set, each failed job's message and detail go to stderr.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "device/head_read.h"
#include "image/hex_file.h"
#include "instant_unit.h"
#include "job/job_runner.h"
#include "tests/device/sim_channel_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr double kRates[] = {0, 1e-4, 3e-4, 1e-3, 3e-3, 1e-2};

std::vector<uint8_t> Pattern(int n, uint64_t seed) {
  CFaultRng rng(seed * 7919 + 1);
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (uint8_t& b : v) b = rng.Byte();
  return v;
}

struct TOutcome {
  bool ok = false;
  int frames = 0;  // request frames the unit took during the job
};

struct TKind {
  char letter;
  const char* name;
  const char* preset;
};

// What the curve needs of a unit and a channel: a unit of the preset with
// its EEPROM filled, a connected channel that has read the head once.
class CRig {
 public:
  virtual ~CRig() = default;
  virtual bool Ready() = 0;
  virtual CZEKchan& Chan() = 0;
  virtual void WithUnit(const std::function<void(CUnitEngine&)>& f) = 0;
  virtual TJobRun RunJob(const std::function<TPostResult(CZEKchan&)>& post) = 0;
};

// The unit on a virtual line, against the real clock, with the short waits.
class CLineRig : public CRig {
 public:
  explicit CLineRig(const TUnitConfig& config) : sim_(config, nullptr, TSimChannel::kDefaultCom, ShortLinkTiming()) {}
  bool Ready() override { return sim_.ConnectAndReadHead() == TJobResult::kDone; }
  CZEKchan& Chan() override { return sim_.chan; }
  void WithUnit(const std::function<void(CUnitEngine&)>& f) override {
    sim_.unit.With([&](CUnitEngine& e) { f(e); });
  }
  TJobRun RunJob(const std::function<TPostResult(CZEKchan&)>& post) override { return sim_.RunJob(post, 600000); }

 private:
  TSimChannel sim_;
};

// The unit on a virtual clock behind the channel's port, with the channel's
// normal waits: every read wait and retry happens on the unit's clock.
class CInstantRig : public CRig {
 public:
  static constexpr int kCom = 243;
  explicit CInstantRig(const TUnitConfig& config) : unit_(CInstantUnit::Make(config)) {
    started_ = unit_->Attach(chan_, kCom) == 0 && chan_.StartThread() == 0;
  }
  ~CInstantRig() override {
    chan_.ClosePort();
  }
  bool Ready() override {
    return started_ && WaitFor([this] { return chan_.Connected() != 0; }, 20000) &&
           RunJob([](CZEKchan& c) { return c.PostReadHead(); }) == TJobResult::kDone;
  }
  CZEKchan& Chan() override { return chan_; }
  void WithUnit(const std::function<void(CUnitEngine&)>& f) override {
    unit_->With([&](CUnitEngine& e) { f(e); });
  }
  TJobRun RunJob(const std::function<TPostResult(CZEKchan&)>& post) override {
    const TPostResult posted = post(chan_);
    if (posted != TPostResult::kDone) return JobRefused(posted);
    if (!WaitFor([this] { return chan_.JobPending() == 0; }, 600000)) return JobTimedOut();
    return JobEnded(chan_.JobResult());
  }

 private:
  std::shared_ptr<CInstantUnit> unit_;
  CZEKchan chan_{MakeJobRunner()};
  bool started_ = false;
};

class CCurve {
 public:
  CCurve(const fs::path& dir, bool instant) : dir_(dir), instant_(instant) {}

  TOutcome Run(const TKind& kind, double rate, uint64_t seed) {
    const bool direct = std::strcmp(kind.preset, "samc21") == 0;
    const std::vector<uint8_t> ee = Pattern(kSerialEeSize, seed + 100);
    // The unit draws its faults from a generator seeded when it is built.
    TUnitConfig config = TSimChannel::Config(kind.preset);
    config.faults.seed = seed;
    std::unique_ptr<CRig> rig;
    if (instant_)
      rig = std::make_unique<CInstantRig>(config);
    else
      rig = std::make_unique<CLineRig>(config);
    rig->WithUnit([&](CUnitEngine& e) {
      std::vector<uint8_t>& mem = direct ? e.Image().directEe : e.Image().serialEe;
      std::copy(ee.begin(), ee.begin() + static_cast<long>(std::min(ee.size(), mem.size())), mem.begin());
    });
    TOutcome out;
    if (!rig->Ready()) return out;
    const TDeviceHead head = rig->Chan().HeadSnapshot();
    fs::path file;
    std::vector<uint8_t> firmware;
    if (kind.letter == 'u') {
      firmware = Pattern(16 * 1024, seed);
      THexFile hex(static_cast<uint32_t>(firmware.size()));
      std::copy(firmware.begin(), firmware.end(), hex.data.get());
      file = dir_ / "231104C_noise.hex";
      if (hex.StoreHex(file) != 0) return out;
    } else {
      file = dir_ / "out.bin";
      fs::remove(file);
    }
    int framesBefore = 0;
    rig->WithUnit([&](CUnitEngine& e) {
      framesBefore = e.Stats().frames;
      e.Faults().dropRate = rate / 3;
      e.Faults().corruptRate = rate / 3;
      e.Faults().duplicateRate = rate / 3;
    });
    const int eeLength = kind.letter == 't' ? 256 : 2048;
    const TJobRun run = rig->RunJob([&](CZEKchan& c) {
      switch (kind.letter) {
        case 'h': return c.PostReadHead();
        case 'u': return c.PostUpload(file, nullptr);
        case 'd': return c.PostDownload(file);
        default: return c.PostEERead(0x100, eeLength, file);
      }
    });
    std::vector<uint8_t> flash;
    rig->WithUnit([&](CUnitEngine& e) {
      e.Faults().dropRate = e.Faults().corruptRate = e.Faults().duplicateRate = 0;
      out.frames = e.Stats().frames - framesBefore;
      flash = e.Image().flash;
    });
    if (!(run == TJobResult::kDone)) {
      if (std::getenv("NOISE_CURVE_WHY"))
        std::fprintf(stderr, "%c %g seed %llu: %s | %s\n", kind.letter, rate, static_cast<unsigned long long>(seed),
                     rig->Chan().ResultMessage().c_str(), rig->Chan().ResultDetail().c_str());
      return out;
    }
    switch (kind.letter) {
      case 'h': {
        const TDeviceHead now = rig->Chan().HeadSnapshot();
        out.ok = now.hwKey == head.hwKey && now.pageSize == head.pageSize &&
                 std::memcmp(now.hwTable, head.hwTable, sizeof head.hwTable) == 0 &&
                 std::memcmp(now.noteText, head.noteText, sizeof head.noteText) == 0;
        break;
      }
      case 'u':
        out.ok = std::equal(firmware.begin(), firmware.end(), flash.begin());
        break;
      case 'd': {
        THexFile got(static_cast<uint32_t>(head.imageLimit));
        out.ok = got.LoadHex(file) == 0 && std::equal(got.data.get(), got.data.get() + head.imageLimit, flash.begin());
        break;
      }
      default: {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out.ok = got == std::vector<uint8_t>(ee.begin() + 0x100, ee.begin() + 0x100 + eeLength);
        break;
      }
    }
    return out;
  }

 private:
  fs::path dir_;
  bool instant_;
};

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 20;
  const double budgetS = argc > 2 ? std::atof(argv[2]) : 120;
  const std::string kinds = argc > 3 ? argv[3] : "hudet";
  const bool instant = argc > 4 && std::string(argv[4]) == "instant";
  const fs::path dir = fs::temp_directory_path() / ("noise_curve_" + std::to_string(getpid()));
  fs::create_directories(dir / "TESTBL");
  std::ofstream(dir / "test_tavrel.txt") << "PC7\n";
  setenv("RIZAVAZI_HOME", dir.c_str(), 1);

  const TKind all[] = {{'h', "head read (m328)", "m328"},
                       {'u', "upload 16 KiB + verify (m32-basic)", "m32-basic"},
                       {'d', "download 30 KiB (m328)", "m328"},
                       {'e', "EE read 2 KiB in blocks (samc21)", "samc21"},
                       {'t', "EE read 256 B over TWI (m328)", "m328"}};
  CCurve curve(dir, instant);
  std::printf("%-36s", "job \\ per-byte fault rate");
  for (double r : kRates) std::printf(" %11g", r);
  std::printf("\n");
  for (const TKind& kind : all) {
    if (kinds.find(kind.letter) == std::string::npos) continue;
    std::printf("%-36s", kind.name);
    std::fflush(stdout);
    for (double rate : kRates) {
      const auto start = std::chrono::steady_clock::now();
      int ran = 0, good = 0;
      for (int j = 0; j < jobs; ++j) {
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (spent > budgetS) break;
        const TOutcome o = curve.Run(kind, rate, 1000 + static_cast<uint64_t>(j));
        ++ran;
        good += o.ok ? 1 : 0;
      }
      std::printf(" %5d/%-5d", good, ran);
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  fs::remove_all(dir);
  return 0;
}
