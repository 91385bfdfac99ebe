/*
 * Soak-tests the host's link channel against simulated units under physical faults, in three
 * parts: restarts at a random request frame of a job on a virtual clock, restarts as another unit
 * while idle, and hang-ups of a pseudo-terminal during a job. Each job is drawn from a seed by
 * MakePlan, and PrepareUnit seeds the unit so that a job that did nothing shows. WriteInputs lays
 * down the input files and Post starts the job on the channel, and Judge compares what it left
 * against the unit. Each part fills its own tallies and prints them. RunPhysicalSoak returns the
 * count of silent corruptions, hangs and late restarts, so zero means the soak passed.
 */
#include "bench/physical_soak.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include "core/device_head.h"
#include "image/hex_file.h"
#include "instant_unit.h"
#include "job/job_runner.h"
#include "link/comm_log.h"
#include "link/port_opener.h"
#include "link/zek_chan.h"
#include "pty_unit.h"
#include "tests/support/job_run.h"
#include "unit_engine.h"
#include "unit_faults.h"
#include "unit_preset.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The job kinds a soak case can run; each kind counts in its own tally row.
enum class TKind { kHeadRead, kUpload, kDownload, kEeRead, kEeWrite };
// Order matters: PowerCycles picks a kind by position modulo 5, and modulo 3 for units without an
// EEPROM, so the first three entries must stay the kinds that need no EEPROM.
constexpr TKind kKinds[] = {TKind::kHeadRead, TKind::kUpload, TKind::kDownload, TKind::kEeRead, TKind::kEeWrite};

// Text used in every report line and tally row; the default branch covers kEeWrite.
const char* KindName(TKind k) {
  switch (k) {
    case TKind::kHeadRead: return "head read";
    case TKind::kUpload: return "upload";
    case TKind::kDownload: return "download";
    case TKind::kEeRead: return "EE read";
    default: return "EE write";
  }
}

// EE kinds need a unit whose preset has an EEPROM (see HasEe).
bool IsEe(TKind k) { return k == TKind::kEeRead || k == TKind::kEeWrite; }
// Only these kinds write f.out, so only they can leave a file behind after failing.
bool WritesFile(TKind k) { return k == TKind::kDownload || k == TKind::kEeRead; }

// A preset has an EEPROM when it has either the TWI or the direct kind.
bool HasEe(const TUnitPreset& p) { return p.twi || p.directEe; }

// Everything a job needs, drawn from its seed: the clean run and the faulted
// one see the same unit and the same data.
struct TJobPlan {
  // Name passed to FindUnitPreset; it must name a known preset, since MakePlan dereferences the
  // result.
  std::string preset;
  TKind kind = TKind::kHeadRead;
  // Feeds both the data generator and, through a derived value, the unit's fault generator.
  uint64_t seed = 1;
  TUnitConfig config;
  uint32_t start = 0;          // upload: the firmware's first byte
  std::vector<uint8_t> bytes;  // upload: the firmware; EE write: the file; EE read: what the EEPROM holds
  // EEPROM offset of the first byte of an EE job; MakePlan keeps eeFrom + length below the EEPROM
  // size.
  int eeFrom = 0;
  std::vector<uint8_t> area;   // download: what the application area holds from `start`
};

// Fixed paths in one directory shared by every job, so jobs run one at a time and each run removes
// `out` before it starts.
struct TFiles {
  fs::path firmware, eeIn, out;
};

// Stays below the SH-2 unit's note and HW table (0xF54) when it starts at 0x100.
constexpr uint32_t kMaxFirmware = 3000;

// Example for an upload: the length is 1000 + r % 2001, so 1000 to 3000 bytes. Starting at 0x100,
// the largest ends at 0xCB8, below the 0xF54 bound. EE lengths are 16 + r % (most - 15): 16 to 512
// bytes on the virtual clock, 16 to 128 on a terminal. A head read draws nothing.
TJobPlan MakePlan(const std::string& preset, TKind kind, uint64_t seed, bool realLine) {
  TJobPlan p;
  p.preset = preset;
  p.kind = kind;
  p.seed = seed;
  p.config.preset = *FindUnitPreset(preset);
  // The fault seed is derived from the job seed rather than equal to it, so the unit's faults do
  // not follow the same stream as the job's data.
  p.config.faults.seed = seed * 2654435761u + 3;
  if (realLine) {
    // On a terminal the bytes take their line time, so that a hang-up falls
    // anywhere in the job and not only between the host's computations.
    p.config.pacing = true;
    p.config.pageTimes = true;
  }
  // Seeded with the job seed alone, so building the plan twice from the same seed gives the same
  // bytes for the clean and the faulted run.
  CFaultRng rng(seed);
  // Bytes 0-7 of dsPIC and SH-2 units stay the jump into their bootloader,
  // so the firmware starts above them.
  p.start = p.config.preset.id.family == UNIT_SAMC ? 0xC000 : 0x100;
  if (kind == TKind::kUpload) {
    p.bytes.resize(1000 + rng.Next() % (kMaxFirmware - 999));
    for (uint8_t& b : p.bytes) b = rng.Byte();
  } else if (kind == TKind::kDownload) {
    p.area.resize(kMaxFirmware);
    for (uint8_t& b : p.area) b = rng.Byte();
  } else if (IsEe(kind)) {
    const int size = p.config.preset.directEe ? kDirectEeSize : kSerialEeSize;
    // TWI transfers take several exchanges per byte: on a terminal keep them short.
    const int most = realLine ? 128 : 512;
    const int length = 16 + static_cast<int>(rng.Next() % static_cast<uint64_t>(most - 15));
    p.eeFrom = static_cast<int>(rng.Next() % static_cast<uint64_t>(size - length));
    p.bytes.resize(static_cast<size_t>(length));
    for (uint8_t& b : p.bytes) b = rng.Byte();
  }
  return p;
}

// Returns a reference into the engine's image, so it is valid only while the engine lives and
// nothing else changes it. Direct-EE presets use directEe, all others serialEe.
std::vector<uint8_t>& UnitEe(CUnitEngine& e, const TJobPlan& p) {
  return p.config.preset.directEe ? e.Image().directEe : e.Image().serialEe;
}

// The unit holds other content where the job writes (so that a write that
// never happened shows) and known content where it reads.
void PrepareUnit(CUnitEngine& e, const TJobPlan& p) {
  // Flash is indexed from p.start without bounds checks, so start plus the job's length must fit
  // in the image.
  std::vector<uint8_t>& flash = e.Image().flash;
  switch (p.kind) {
    case TKind::kUpload:
      // Every byte is the complement of the firmware's, so any byte the upload skips differs and
      // Judge reports it.
      for (size_t i = 0; i < p.bytes.size(); ++i) flash[p.start + i] = static_cast<uint8_t>(~p.bytes[i]);
      break;
    case TKind::kDownload:
      // Known content at `start`, which Judge reads back as the expected download.
      std::copy(p.area.begin(), p.area.end(), flash.begin() + p.start);
      break;
    case TKind::kEeRead:
      // The EEPROM holds the planned bytes, so the read file has a known answer.
      std::copy(p.bytes.begin(), p.bytes.end(), UnitEe(e, p).begin() + p.eeFrom);
      break;
    case TKind::kEeWrite:
      for (size_t i = 0; i < p.bytes.size(); ++i)
        UnitEe(e, p)[static_cast<size_t>(p.eeFrom) + i] = static_cast<uint8_t>(~p.bytes[i]);
      break;
    // A head read needs no prepared content.
    default:
      break;
  }
}

// Returns false only when storing the hex file reports an error; the EE write file and all other
// kinds return true.
bool WriteInputs(const TJobPlan& p, const TFiles& f) {
  if (p.kind == TKind::kUpload) {
    // Builds the preset's image only to learn its imageLimit, which sizes the hex buffer the
    // firmware is copied into at `start`.
    const TUnitLayout layout = BuildUnitImage(p.config.preset, false).layout;
    THexFile hex(layout.imageLimit);
    std::copy(p.bytes.begin(), p.bytes.end(), hex.data.get() + p.start);
    return hex.StoreHex(f.firmware) == 0;
  }
  if (p.kind == TKind::kEeWrite) {
    std::ofstream(f.eeIn, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
  }
  return true;
}

// Maps the plan's kind onto the channel's post call. EE jobs take the offset and length from the
// plan, and download and EE read write to f.out.
TPostResult Post(CZEKchan& c, const TJobPlan& p, const TFiles& f) {
  switch (p.kind) {
    case TKind::kHeadRead: return c.PostReadHead();
    case TKind::kUpload: return c.PostUpload(f.firmware, nullptr);
    case TKind::kDownload: return c.PostDownload(f.out);
    case TKind::kEeRead: return c.PostEERead(p.eeFrom, static_cast<int>(p.bytes.size()), f.out);
    default: return c.PostEEWrite(p.eeFrom, static_cast<int>(p.bytes.size()), f.eeIn);
  }
}

// Reads the whole file. A missing file yields an empty vector, which Judge reports as a file of 0
// bytes.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// snprintf cuts the text at 127 characters when `what` is long.
std::string Range(const char* what, uint32_t from, uint32_t to, int count) {
  char text[128];
  std::snprintf(text, sizeof text, "%s 0x%X..0x%X (%d bytes differ)", what, from, to, count);
  return text;
}

// Counts differing bytes over the first n entries and reports the first and last differing
// addresses offset by `base`. Example: entries 3 and 7 differ with base 0x100 gives "flash
// 0x103..0x107 (2 bytes differ)". Returns "" when all match. A and B may be pointers or vectors,
// and both must hold at least n entries.
template <class A, class B>
std::string Compare(const char* what, const A& got, const B& want, size_t n, uint32_t base) {
  int count = 0;
  uint32_t first = 0, last = 0;
  for (size_t i = 0; i < n; ++i)
    if (got[i] != want[i]) {
      if (count++ == 0) first = base + static_cast<uint32_t>(i);
      last = base + static_cast<uint32_t>(i);
    }
  return count ? Range(what, first, last, count) : std::string();
}

// What differs from what a successful job leaves ("" when nothing does).
// The unit's engine must hold still (no worker on it).
std::string Judge(CUnitEngine& e, const TJobPlan& p, const TDeviceHead& head, const TFiles& f) {
  switch (p.kind) {
    case TKind::kHeadRead:
      // A head read is judged only by the head's key and image limit against the unit's image.
      if (head.hwKey != e.Image().id.hwKey) return "head key";
      if (static_cast<uint32_t>(head.imageLimit) != e.Image().layout.imageLimit) return "head image limit";
      return "";
    case TKind::kUpload: {
      // The uploaded range must equal the firmware, and after it the unit's run mark must read as
      // stable.
      const std::string d = Compare("flash", e.Image().flash.data() + p.start, p.bytes, p.bytes.size(), p.start);
      if (!d.empty()) return d;
      return e.Image().TableByte(HWT_RUN_MARK) == RUN_MARK_STABLE ? "" : "run mark";
    }
    case TKind::kDownload: {
      // The file against the unit's flash over the application area, with
      // what the download gives back in place of the bytes units keep:
      // dsPIC and SH-2 units hold their jump into the bootloader in bytes
      // 0-7 and the application's own first bytes in the HW table, which
      // the file leaves blank.
      const TUnitLayout& l = e.Image().layout;
      // A missing file is checked first, so LoadHex's error text is reported only for a file that
      // exists but will not parse.
      if (!fs::exists(f.out)) return "no file";
      THexFile file(l.imageLimit);
      if (file.LoadHex(f.out) != 0) return std::string("file not readable: ") + file.errorText;
      // Expected file: the unit's flash up to imageLimit, with everything below programStart blank
      // (0xFF).
      std::vector<uint8_t> want(e.Image().flash.begin(), e.Image().flash.begin() + l.imageLimit);
      std::fill(want.begin(), want.begin() + l.programStart, 0xFF);
      const int family = p.config.preset.id.family;
      if (family == UNIT_DSPIC) {
        // For dsPIC, bytes 0-7 of the file are expected to hold the 8 bytes kept at the table
        // address, and the table itself blank, clipped to imageLimit by the min.
        std::copy_n(e.Image().flash.begin() + l.tableAddress, 8, want.begin());
        if (l.tableAddress < l.imageLimit)
          std::fill(want.begin() + l.tableAddress,
                    want.begin() + std::min<uint32_t>(l.imageLimit, l.tableAddress + kTableWordsSize), 0xFF);
      } else if (family == UNIT_SH2) {
        // For SH-2 the same substitution uses the fixed offsets of that family's image: 8 bytes
        // from 0xFD4 go to the front, and 0xFBC up to 0x1000 is expected blank.
        std::copy_n(e.Image().flash.begin() + 0xFD4, 8, want.begin());
        std::fill(want.begin() + 0xFBC, want.begin() + 0x1000, 0xFF);
      }
      return Compare("file", file.data.get(), want, l.imageLimit, 0);
    }
    case TKind::kEeRead: {
      const std::vector<uint8_t> got = ReadFile(f.out);
      // A size mismatch is reported before comparing, so Compare never reads past the shorter
      // side.
      if (got.size() != p.bytes.size()) return "file of " + std::to_string(got.size()) + " bytes";
      return Compare("file", got, UnitEe(e, p).data() + p.eeFrom, got.size(), static_cast<uint32_t>(p.eeFrom));
    }
    default:
      // EE write: the unit's EEPROM at eeFrom must now equal the file's bytes.
      return Compare("EEPROM", UnitEe(e, p).data() + p.eeFrom, p.bytes, p.bytes.size(),
                     static_cast<uint32_t>(p.eeFrom));
  }
}

// Joins the channel's result message and detail with " / ", or gives "(no message)" when the
// message is empty.
std::string Texts(const CZEKchan& c) {
  std::string s = c.ResultMessage()[0] ? c.ResultMessage() : "(no message)";
  if (c.ResultDetail()[0]) s += std::string(" / ") + c.ResultDetail();
  return s;
}

// ---- tallies ----

struct TKindTally {
  // Each job lands in one of succeeded, notReached, failed, silent or hangs; the fields below
  // count extra facts about some of those jobs.
  int jobs = 0, succeeded = 0, notReached = 0, failed = 0, silent = 0, hangs = 0;
  int unnamed = 0;  // failed after a restart without saying so
  // The unit did not start again: its reset vector was erased when the
  // restart came (an SH-2 or dsPIC between erasing and writing page 0).
  int bricked = 0;
  // nextTried/recovered count head reads after a restart or failure. portLost, closeFailed,
  // deathlock and endedBefore are filled only by the hang-up part.
  int nextTried = 0, recovered = 0, fileLeft = 0, portLost = 0, closeFailed = 0, deathlock = 0, endedBefore = 0;
  // Failure text to count, from which PrintPart shows the most frequent.
  std::map<std::string, int> messages;
};

// The bounds the operator can count on after a restart.
constexpr double kRestartEndBoundS = 6.0;
// Limit in seconds of the unit's clock from an idle restart to the new unit's head being valid.
constexpr double kIdleHeadBoundS = 2.0;
// announceEveryMs given to the unit in the cases where its bootloader announces again and again.
constexpr int kRepeatedAnnounceMs = 200;

// One part's results. The map orders rows by the enum, so kinds print in declaration order.
struct TPartTally {
  std::map<TKind, TKindTally> kinds;
  std::vector<double> endDelays;  // from the fault to the job's end
  // The same, of the units that announce again and again.
  std::vector<double> repeatedAnnounceEndDelays;
  // Counted only when the unit starts again after the restart.
  int late = 0;  // jobs ended later than kRestartEndBoundS after the restart
  std::vector<double> closeTimes;  // ClosePort after a hang-up: the worker has ended by itself
  // Runs whose clean run, link or setup failed; they are not in any kind's failed count.
  int cleanFailures = 0;
  double wallS = 0;

  // Adds up every counter of every kind except the message map, for the "all" row and the final
  // verdict.
  TKindTally Sum() const {
    TKindTally all;
    for (const auto& [k, t] : kinds) {
      all.jobs += t.jobs;
      all.succeeded += t.succeeded;
      all.notReached += t.notReached;
      all.failed += t.failed;
      all.silent += t.silent;
      all.hangs += t.hangs;
      all.unnamed += t.unnamed;
      all.bricked += t.bricked;
      all.nextTried += t.nextTried;
      all.recovered += t.recovered;
      all.fileLeft += t.fileLeft;
      all.portLost += t.portLost;
      all.closeFailed += t.closeFailed;
      all.deathlock += t.deathlock;
      all.endedBefore += t.endedBefore;
    }
    return all;
  }
};

// Takes a copy to sort. For an even count it returns the upper middle: {1, 2, 3, 4} gives 3. Empty
// gives 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Prints the four most frequent messages, then the rest as one sum with their count. Ties in count
// come out in no set order, since std::sort is not stable.
void PrintMessages(const TKindTally& t) {
  std::vector<std::pair<int, std::string>> sorted;
  for (const auto& [m, n] : t.messages) sorted.emplace_back(n, m);
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = 0; i < sorted.size() && i < 4; ++i)
    std::printf("      %5d  %s\n", sorted[i].first, sorted[i].second.c_str());
  if (sorted.size() > 4) {
    int rest = 0;
    for (size_t i = 4; i < sorted.size(); ++i) rest += sorted[i].first;
    std::printf("      %5d  (%zu other messages)\n", rest, sorted.size() - 4);
  }
}

// ---- power cycles on the virtual clock ----

constexpr int kCom = 245;

// A simulated unit and a channel that the calling thread steps pass by pass on the unit's virtual
// clock. `ok` is false when setting the timing, attaching or starting fails, and then the rig must
// not run jobs.
class CClockRig {
 public:
  explicit CClockRig(const TJobPlan& p, std::shared_ptr<CCommLogFile> log = nullptr)
      : unit(CInstantUnit::Make(p.config)) {
    // The unit is prepared before the channel attaches, so the job meets the planned content from
    // its first frame.
    unit->With([&](CUnitEngine& e) {
      PrepareUnit(e, p);
      return 0;
    });
    chan = std::make_unique<CZEKchan>(MakeJobRunner());
    chan->SetCommLog(std::move(log));
    ok = chan->SetTiming(TLinkTiming{}) == 0 && unit->Attach(*chan, kCom) == 0 && chan->StartOnCallingThread() == 0;
  }
  // Releases the channel before the unit.
  ~CClockRig() {
    chan.reset();
  }

  // Steps the channel until it is connected, for at most 20000 passes or 60 s of the unit's clock.
  bool Connect() {
    const uint64_t end = unit->NowUs() + 60000000;
    for (int i = 0; i < 20000 && !chan->Connected() && unit->NowUs() < end; ++i) chan->WorkerPass();
    return chan->Connected() != 0;
  }

  // The job ends within `passLimit` passes and `limitUs` of the unit's clock,
  // or it counts as hung.
  TJobRun Run(const std::function<TPostResult(CZEKchan&)>& post, int passLimit, uint64_t limitUs) {
    // Links first, so a run on a fresh rig needs no separate connect. A failed link counts as a
    // hang, and a refused post reports the post's result.
    if (!Connect()) return JobTimedOut();
    const TPostResult posted = post(*chan);
    if (posted != TPostResult::kDone) return JobRefused(posted);
    const uint64_t t0 = unit->NowUs();
    passes = 0;
    // `passes` keeps how many steps the job took; PowerCycles reads it after the clean run to size
    // the faulted run's limit.
    while (chan->JobPending() && passes < passLimit && unit->NowUs() - t0 < limitUs) {
      chan->WorkerPass();
      ++passes;
    }
    return chan->JobPending() ? JobTimedOut() : JobEnded(chan->JobResult());
  }

  std::shared_ptr<CInstantUnit> unit;
  std::unique_ptr<CZEKchan> chan;
  bool ok = false;
  // Passes of the last Run's job, not counting the connect.
  int passes = 0;
};

struct TCaseResult {
  enum { kSucceeded, kNotReached, kFailed, kSilent, kHang, kSetup } kind = kSetup;
  std::string text;
};

// Each case runs the job twice on fresh units built from the same plan: first clean, to count its
// request frames and its passes and time, then with a restart at a random one of those frames.
// Jobs that end are judged and tallied, and a head read then checks that the link recovers.
void PowerCycles(const TPhysicalOptions& opt, const TFiles& files, TPartTally& tally) {
  const auto t0 = Clock::now();
  // The restart runs write the log; the clean runs before them do not.
  const auto restartLog = opt.commLog ? std::make_shared<CCommLogFile>() : nullptr;
  // Its own stream for restart points, apart from the per-case seeds.
  CFaultRng pick(opt.seed * 31 + 5);
  const size_t nPresets = opt.presets.size();
  for (int j = 0; j < opt.powerCycles; ++j) {
    // Drawn before the oneCase check, so a case run alone restarts at the same frame as in the
    // full sweep.
    const uint64_t pointDraw = pick.Next();
    if (opt.oneCase >= 0 && j != opt.oneCase) continue;
    const std::string& preset = opt.presets[static_cast<size_t>(j) % nPresets];
    // Presets rotate fastest and the kind changes every nPresets cases. With two presets, cases
    // 0-1 are head reads, 2-3 uploads, and so on.
    TKind kind = kKinds[(static_cast<size_t>(j) / nPresets) % 5];
    // Presets without an EEPROM take one of the first three kinds instead, chosen by the block of
    // five kinds.
    if (IsEe(kind) && !HasEe(*FindUnitPreset(preset))) kind = kKinds[(static_cast<size_t>(j) / nPresets / 5) % 3];
    const uint64_t seed = opt.seed * 1000003 + 700000 + static_cast<uint64_t>(j);
    TJobPlan plan = MakePlan(preset, kind, seed, false);
    // Every preset and kind meets both kinds of bootloader.
    const bool repeatsAnnounce = (static_cast<size_t>(j) / nPresets / 5) % 2 == 1;
    if (repeatsAnnounce) plan.config.announceEveryMs = kRepeatedAnnounceMs;
    TKindTally& t = tally.kinds[kind];
    ++t.jobs;
    if (!WriteInputs(plan, files)) {
      std::printf("    case %d: input files not written\n", j);
      ++tally.cleanFailures;
      continue;
    }
    const auto post = [&](CZEKchan& c) { return Post(c, plan, files); };
    const auto readHead = [](CZEKchan& c) { return c.PostReadHead(); };

    // The clean run: how many request frames the job takes, and how long.
    int frames = 0, cleanPasses = 0;
    uint64_t cleanUs = 0;
    {
      CClockRig rig(plan);
      fs::remove(files.out);
      if (!rig.ok || rig.Run(readHead, 20000, 120000000) != TJobResult::kDone) {
        std::printf("    case %d (%s %s, seed %llu): clean head read failed: %s\n", j, preset.c_str(), KindName(kind),
                    static_cast<unsigned long long>(seed), Texts(*rig.chan).c_str());
        ++tally.cleanFailures;
        continue;
      }
      // Frames are counted as a difference around the job, so the head read that linked the rig is
      // left out and the restart falls within the job.
      const int before = rig.unit->With([](CUnitEngine& e) { return e.Stats().frames; });
      const uint64_t at = rig.unit->NowUs();
      const TJobRun run = rig.Run(post, 200000, 1800000000);
      frames = rig.unit->With([](CUnitEngine& e) { return e.Stats().frames; }) - before;
      cleanUs = rig.unit->NowUs() - at;
      cleanPasses = rig.passes;
      const TDeviceHead head = rig.chan->HeadSnapshot();
      const std::string differs =
          run.timedOut ? "" : rig.unit->With([&](CUnitEngine& e) { return Judge(e, plan, head, files); });
      // frames must be at least 1, since the restart frame below is drawn modulo frames.
      if (run.timedOut || run != TJobResult::kDone || !differs.empty() || frames < 1) {
        std::printf("    case %d (%s %s, seed %llu): CLEAN RUN %s: %s%s%s\n", j, preset.c_str(), KindName(kind),
                    static_cast<unsigned long long>(seed),
                    run.timedOut ? "HANG" : (run == TJobResult::kDone ? "WRONG" : "failed"), Texts(*rig.chan).c_str(),
                    differs.empty() ? "" : "; differs: ", differs.c_str());
        if (run.timedOut) ++t.hangs;
        else if (run == TJobResult::kDone && !differs.empty()) ++t.silent;
        ++tally.cleanFailures;
        continue;
      }
    }

    // The same job on a fresh unit that restarts at a random frame of it.
    const int nth = 1 + static_cast<int>(pointDraw % static_cast<uint64_t>(frames));
    // Only the faulted rig writes the shared log.
    CClockRig rig(plan, opt.commLog ? restartLog : nullptr);
    fs::remove(files.out);
    if (!rig.ok || rig.Run(readHead, 20000, 120000000) != TJobResult::kDone) {
      std::printf("    case %d (%s %s, seed %llu): head read before the job failed: %s\n", j, preset.c_str(),
                  KindName(kind), static_cast<unsigned long long>(seed), Texts(*rig.chan).c_str());
      ++tally.cleanFailures;
      continue;
    }
    rig.unit->With([&](CUnitEngine& e) {
      // Set after the head read, so the frame count starts with the job's own frames as it did in
      // the clean run.
      e.Faults().restart = TRestartFault{-1, nth};
      return 0;
    });
    // A job that is not over five minutes of the unit's clock after the
    // clean run's length, or after many times its passes, is hung.
    const TJobRun run = rig.Run(post, std::max(20000, 20 * cleanPasses), cleanUs + 300000000);
    // Read back after the run to learn whether the restart fired and when, on the unit's clock.
    const TRestartFault fault = rig.unit->With([](CUnitEngine& e) { return e.Faults().restart; });
    const TDeviceHead head = rig.chan->HeadSnapshot();
    const std::string message = Texts(*rig.chan);
    const std::string differs =
        run == TJobResult::kDone ? rig.unit->With([&](CUnitEngine& e) { return Judge(e, plan, head, files); }) : "";
    const char* verdict = "";
    if (run.timedOut) {
      ++t.hangs;
      verdict = "HANG";
    } else if (run == TJobResult::kDone) {
      if (!differs.empty()) {
        ++t.silent;
        verdict = "SILENT CORRUPTION";
      } else if (!fault.fired) {
        ++t.notReached;
        verdict = "restart not reached";
      } else {
        ++t.succeeded;
        verdict = "succeeded";
      }
    } else {
      ++t.failed;
      ++t.messages[message];
      verdict = "failed";
      // Read before the delay, since a unit that does not start again has no restart-to-end delay
      // worth bounding.
      const bool bricked = rig.unit->With([](CUnitEngine& e) { return e.Bricked(); });
      // A unit that does not start again never answers: its job ends after
      // the step's retries, as with a pulled cable.
      if (fault.fired && !bricked) {
        // Seconds of the unit's clock from the restart to the job's end.
        const double delay = static_cast<double>(rig.unit->NowUs() - fault.firedUs) / 1e6;
        (repeatsAnnounce ? tally.repeatedAnnounceEndDelays : tally.endDelays).push_back(delay);
        if (delay > kRestartEndBoundS) {
          ++tally.late;
          verdict = "failed, LATER THAN 6 S AFTER THE RESTART";
        }
      }
      // Later verdicts replace earlier ones, so the printed text names the last condition met
      // while each counter keeps its own count.
      if (bricked) {
        ++t.bricked;
        verdict = "failed, the unit does not start again";
      } else if (fault.fired && message.rfind("Unit restarted - ", 0) != 0) {
        ++t.unnamed;
        verdict = "failed, RESTART NOT NAMED";
      }
      // A download or EE read that failed must not leave its output file.
      if (WritesFile(kind) && fs::exists(files.out)) {
        ++t.fileLeft;
        verdict = "failed, FILE LEFT";
      }
    }
    // The next job after a restart or a failure: the link is made again and
    // a head read gives the unit's head.
    // A unit that no longer starts cannot be found again by anyone.
    const bool dead = rig.unit->With([](CUnitEngine& e) { return e.Bricked(); });
    // Run only when the channel is not hung, the unit still starts, and the restart fired or the
    // job failed. Recovery needs a done head read with the unit's current hardware key.
    if (!run.timedOut && !dead && (fault.fired || run != TJobResult::kDone)) {
      ++t.nextTried;
      if (rig.Run(readHead, 20000, 120000000) == TJobResult::kDone &&
          rig.chan->HeadSnapshot().hwKey == rig.unit->With([](CUnitEngine& e) { return e.Image().id.hwKey; }))
        ++t.recovered;
      else
        std::printf("    case %d (%s %s, seed %llu, frame %d of %d): NEXT HEAD READ FAILED: %s [unit at %d, host linked "
                    "at %d, unit restarts seen %d]\n",
                    j, preset.c_str(), KindName(kind), static_cast<unsigned long long>(seed), nth, frames,
                    Texts(*rig.chan).c_str(), rig.unit->With([](CUnitEngine& e) { return e.Baud(); }),
                    rig.chan->Link().baud, rig.chan->UnitRestarts());
    }
    // Failures and missed restarts alone do not make a case bad. Hangs, wrong content, a left
    // file, an unnamed restart or a late end do, matched by the verdict's text.
    const bool bad = run.timedOut || !differs.empty() || std::strstr(verdict, "FILE") || std::strstr(verdict, "NAMED") ||
                     std::strstr(verdict, "LATER");
    if (bad || opt.verbose)
      std::printf("    case %d (%s %s, seed %llu, restart at frame %d of %d%s): %s: %s%s%s\n", j, preset.c_str(),
                  KindName(kind), static_cast<unsigned long long>(seed), nth, frames, fault.fired ? "" : ", not fired",
                  verdict, run == TJobResult::kDone ? "success" : message.c_str(), differs.empty() ? "" : "; differs: ",
                  differs.c_str());
    std::fflush(stdout);
  }
  // Wall time of the whole part, including clean runs and skipped cases.
  tally.wallS = std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- hang-ups on pseudo-terminals ----

struct TPtyOutcome {
  // When false, the job never ran; the fields below other than jobMessage are then default.
  bool setup = false;     // the link and the head read before the job worked
  bool ended = false;     // the job ended (before or after the hang-up)
  bool endedBefore = false;  // ... before the hang-up
  TJobResult result = TJobResult::kBrokenOff;
  double jobS = 0;        // from the post to the end (clean runs)
  // Stays -1 when the job ended before the hang-up or never ended.
  double hangToEndS = -1; // from the hang-up to the job's end
  bool portLost = false;
  // ClosePort's return; anything but 0 counts as closeFailed.
  int closeResult = 0;
  double closeS = 0;
  std::string message;    // after ClosePort: what it left
  std::string jobMessage;
  std::string differs;
};

// Polls every 0.5 ms. It returns true at once when done already holds, and at the deadline it
// returns one final check, so a condition met at the last moment still counts.
bool WaitUntil(const std::function<bool()>& done, double seconds) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (!done()) {
    if (Clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// One job on a terminal; hangUpAfterS < 0: no hang-up, the port is closed
// after the job.
TPtyOutcome PtyJob(const TJobPlan& plan, const TFiles& files, double hangUpAfterS, double jobLimitS) {
  TPtyOutcome o;
  // The engine lives on this stack, and the pty and its serving thread use it.
  CUnitEngine engine(plan.config);
  PrepareUnit(engine, plan);
  auto pty = std::make_unique<CPtyUnit>(engine);
  std::string error;
  if (pty->Open(error) != 0) {
    o.jobMessage = "(" + error + ")";
    return o;
  }
  std::atomic<bool> stop{false}, cycle{false};
  // `cycle` is never set here.
  std::thread serve([&] { pty->Serve(stop, cycle, 0); });
  // Safe to call more than once: joinable is false after the first join.
  const auto endServe = [&] {
    if (serve.joinable()) {
      stop = true;
      serve.join();
    }
  };
  CZEKchan chan(MakeJobRunner());
  fs::remove(files.out);
  if (chan.OpenPortPath(pty->TerminalPath().c_str(), 57600) != 0 || chan.StartThread() != 0) {
    o.jobMessage = "(port not opened: " + Texts(chan) + ")";
    endServe();
    return o;
  }
  // The link must come within 10 s, then a head read must finish, before the job is posted.
  const bool linked = WaitUntil([&] { return chan.Connected() != 0; }, 10) &&
                      RunPostedJob(chan, [](CZEKchan& c) { return c.PostReadHead(); }, 30000) == TJobResult::kDone;
  if (!linked) {
    o.jobMessage = "(no link or head read: " + Texts(chan) + ")";
    chan.ClosePort();
    endServe();
    return o;
  }
  o.setup = true;
  const auto posted = Clock::now();
  if (Post(chan, plan, files) != TPostResult::kDone) {
    o.jobMessage = "(post refused)";
    chan.ClosePort();
    endServe();
    return o;
  }
  const auto jobDone = [&] { return chan.JobPending() == 0; };
  // No hang-up: the clean run, whose jobS sets the hang-up points later.
  if (hangUpAfterS < 0) {
    o.ended = WaitUntil(jobDone, jobLimitS);
    o.jobS = std::chrono::duration<double>(Clock::now() - posted).count();
    o.result = chan.JobResult();
    o.jobMessage = Texts(chan);
    o.closeResult = chan.ClosePort();
    endServe();
  } else {
    o.endedBefore = WaitUntil(jobDone, hangUpAfterS);
    // The serving thread must be joined before the pty is destroyed, since it serves through it.
    endServe();
    const auto hungUp = Clock::now();
    pty.reset();  // the master closes: the line hangs up
    o.ended = WaitUntil(jobDone, jobLimitS);
    // Measured only when the job was still running at the hang-up and then ended.
    if (o.ended && !o.endedBefore) o.hangToEndS = std::chrono::duration<double>(Clock::now() - hungUp).count();
    o.result = chan.JobResult();
    o.jobMessage = Texts(chan);
    // Allows up to 3 s for the channel to report the port lost.
    o.portLost = WaitUntil([&] { return chan.PortLost(); }, 3);
    const auto closing = Clock::now();
    o.closeResult = chan.ClosePort();
    o.closeS = std::chrono::duration<double>(Clock::now() - closing).count();
    o.message = Texts(chan);
  }
  // Judged after the serving thread has stopped, so the engine holds still as Judge needs.
  if (o.ended && o.result == TJobResult::kDone) o.differs = Judge(engine, plan, chan.HeadSnapshot(), files);
  return o;
}

// First measures each preset and kind's clean length on a terminal. Then each case hangs up at a
// random fraction of a measured length and checks that the job ends soon, the port is reported
// lost and ClosePort works.
void Hangups(const TPhysicalOptions& opt, const TFiles& files, TPartTally& tally) {
  const auto t0 = Clock::now();
  // The clean job's length per preset and kind, on the terminal.
  std::map<std::pair<std::string, TKind>, double> length;
  std::printf("  clean jobs on a pseudo-terminal (s):\n");
  for (const std::string& preset : opt.presets) {
    std::printf("    %-10s", preset.c_str());
    for (const TKind kind : kKinds) {
      // Kinds the preset cannot run print as "-" and get no length, so the hang-up cases never
      // pick them.
      if (IsEe(kind) && !HasEe(*FindUnitPreset(preset))) {
        std::printf("  %s -", KindName(kind));
        continue;
      }
      // One seed for all kinds of the clean lengths; the hang-up cases draw their own seeds.
      const TJobPlan plan = MakePlan(preset, kind, opt.seed * 977 + 11, true);
      if (!WriteInputs(plan, files)) continue;
      const TPtyOutcome o = PtyJob(plan, files, -1, 120);
      const bool good = o.setup && o.ended && o.result == TJobResult::kDone && o.differs.empty();
      std::printf("  %s %s%.2f", KindName(kind), good ? "" : "FAILED ", o.jobS);
      if (!good) {
        std::printf(" [%s%s%s]", o.jobMessage.c_str(), o.differs.empty() ? "" : "; differs: ", o.differs.c_str());
        ++tally.cleanFailures;
        if (o.setup && !o.ended) ++tally.kinds[kind].hangs;
        if (o.ended && o.result == TJobResult::kDone && !o.differs.empty()) ++tally.kinds[kind].silent;
        continue;
      }
      // A download longer than opt.longestPtyJobS gets no length, so it is left out of the hang-up
      // cases.
      if (kind == TKind::kDownload && o.jobS > opt.longestPtyJobS) {
        std::printf(" (too long, left out)");
        continue;
      }
      // Only clean jobs that passed get a length, and only kinds with a length can be drawn below.
      length[{preset, kind}] = o.jobS;
    }
    std::printf("\n");
    std::fflush(stdout);
  }

  CFaultRng pick(opt.seed * 53 + 9);
  for (int j = 0; j < opt.hangups; ++j) {
    const std::string& preset = opt.presets[static_cast<size_t>(j) % opt.presets.size()];
    std::vector<TKind> kinds;
    for (const TKind k : kKinds)
      if (length.count({preset, k})) kinds.push_back(k);
    // Both draws come before the empty check, so every case takes two numbers and the cases after
    // a skipped preset keep their draws.
    const uint64_t drawKind = pick.Next(), drawPoint = pick.Next();
    if (kinds.empty()) continue;
    const TKind kind = kinds[drawKind % kinds.size()];
    const uint64_t seed = opt.seed * 1000003 + 800000 + static_cast<uint64_t>(j);
    const TJobPlan plan = MakePlan(preset, kind, seed, true);
    if (!WriteInputs(plan, files)) continue;
    // From the post to the clean job's end; the head read before the job was
    // not measured with it, so the point is a fraction of the job alone.
    const double after = length[{preset, kind}] * static_cast<double>(drawPoint % 1000) / 1000.0;
    // A hang-up is seen within about a second: ten is a hang.
    const TPtyOutcome o = PtyJob(plan, files, after, 10);
    TKindTally& t = tally.kinds[kind];
    ++t.jobs;
    const char* verdict;
    if (!o.setup) {
      ++tally.cleanFailures;
      verdict = "setup failed";
    } else if (!o.ended) {
      ++t.hangs;
      verdict = "HANG";
    } else if (o.result == TJobResult::kDone && !o.differs.empty()) {
      ++t.silent;
      verdict = "SILENT CORRUPTION";
    } else if (o.result == TJobResult::kDone) {
      ++t.succeeded;
      verdict = "succeeded";
    } else {
      ++t.failed;
      ++t.messages[o.jobMessage];
      verdict = "failed";
      if (WritesFile(kind) && fs::exists(files.out)) {
        ++t.fileLeft;
        verdict = "failed, FILE LEFT";
      }
    }
    // Only cases that got as far as the job feed the port, close and delay statistics.
    if (o.setup) {
      if (o.endedBefore) ++t.endedBefore;
      if (o.hangToEndS >= 0) tally.endDelays.push_back(o.hangToEndS);
      if (o.portLost) ++t.portLost;
      tally.closeTimes.push_back(o.closeS);
      if (o.closeResult != 0) ++t.closeFailed;
      // The text is searched in both the job's message and what ClosePort left.
      if (o.message.find("Deathlock") != std::string::npos || o.jobMessage.find("Deathlock") != std::string::npos)
        ++t.deathlock;
    }
    // Beyond hangs and wrong content, a case is bad when the port was not reported lost, ClosePort
    // failed, a file was left, or the job ended more than 1.5 s after the hang-up.
    const bool bad = !o.setup || !o.ended || !o.differs.empty() || !o.portLost || o.closeResult != 0 ||
                     std::strstr(verdict, "FILE") || (o.hangToEndS > 1.5);
    if (bad || opt.verbose)
      std::printf("    hang-up %d (%s %s, seed %llu, after %.3f s%s): %s: %s; end %.3f s after; port lost %s; "
                  "ClosePort %d in %.3f s (%s)%s%s\n",
                  j, preset.c_str(), KindName(kind), static_cast<unsigned long long>(seed), after,
                  o.endedBefore ? ", job had ended" : "", verdict, o.jobMessage.c_str(), o.hangToEndS,
                  o.portLost ? "yes" : "NO", o.closeResult, o.closeS, o.message.c_str(),
                  o.differs.empty() ? "" : "; differs: ", o.differs.c_str());
    std::fflush(stdout);
  }
  tally.wallS = std::chrono::duration<double>(Clock::now() - t0).count();
}

// `hangups` picks the columns: port, close and deadlock counts for hang-ups; restart-not-reached
// and recovered/tried for power cycles.
void PrintPart(const char* title, const TPartTally& tally, bool hangups) {
  std::printf("%s (%.1f s of wall time)\n", title, tally.wallS);
  if (hangups)
    std::printf("  %-10s %5s %9s %7s %7s %6s %9s %9s %9s %9s\n", "kind", "jobs", "succeeded", "failed", "silent", "hangs",
                "port lost", "close!=0", "deathlock", "file left");
  else
    std::printf("  %-10s %5s %9s %11s %7s %7s %6s %11s %9s\n", "kind", "jobs", "succeeded", "not reached", "failed",
                "silent", "hangs", "recovered", "file left");
  const auto row = [&](const char* name, const TKindTally& t) {
    if (hangups)
      std::printf("  %-10s %5d %9d %7d %7d %6d %9d %9d %9d %9d\n", name, t.jobs, t.succeeded, t.failed, t.silent,
                  t.hangs, t.portLost, t.closeFailed, t.deathlock, t.fileLeft);
    else
      std::printf("  %-10s %5d %9d %11d %7d %7d %6d %11s %9d\n", name, t.jobs, t.succeeded, t.notReached, t.failed,
                  t.silent, t.hangs, (std::to_string(t.recovered) + "/" + std::to_string(t.nextTried)).c_str(),
                  t.fileLeft);
  };
  for (const auto& [kind, t] : tally.kinds) row(KindName(kind), t);
  row("all", tally.Sum());
  std::printf("  failed with a message, by kind:\n");
  for (const auto& [kind, t] : tally.kinds) {
    if (t.messages.empty()) continue;
    std::printf("    %s:\n", KindName(kind));
    PrintMessages(t);
  }
  // On power cycles these are the delays of units that announce once; the repeating ones print on
  // their own line below.
  if (!tally.endDelays.empty())
    std::printf("  %s to the job's end: median %.3f s, max %.3f s (%zu jobs)%s\n",
                hangups ? "from the hang-up" : "from the restart (unit's clock)", Median(tally.endDelays),
                *std::max_element(tally.endDelays.begin(), tally.endDelays.end()), tally.endDelays.size(),
                hangups ? "" : ", failed jobs of units that start again and announce once");
  if (!tally.repeatedAnnounceEndDelays.empty())
    std::printf("  from the restart (unit's clock) to the job's end: median %.3f s, max %.3f s (%zu jobs), failed "
                "jobs of units that start again and announce every %d ms\n",
                Median(tally.repeatedAnnounceEndDelays),
                *std::max_element(tally.repeatedAnnounceEndDelays.begin(), tally.repeatedAnnounceEndDelays.end()),
                tally.repeatedAnnounceEndDelays.size(), kRepeatedAnnounceMs);
  if (!hangups) std::printf("  jobs ended later than %.0f s after the restart: %d\n", kRestartEndBoundS, tally.late);
  if (hangups && !tally.closeTimes.empty())
    std::printf("  ClosePort after the hang-up: median %.3f s, max %.3f s\n", Median(tally.closeTimes),
                *std::max_element(tally.closeTimes.begin(), tally.closeTimes.end()));
  if (hangups) std::printf("  jobs that had ended before the hang-up: %d\n", tally.Sum().endedBefore);
  if (!hangups)
    std::printf("  failed after a restart with other texts than the restart line: %d\n", tally.Sum().unnamed);
  if (!hangups)
    std::printf("  failed, and the unit does not start again (reset vector erased when it restarted): %d\n",
                tally.Sum().bricked);
  if (!hangups)
    std::printf("  recovered: the next head read worked after a restart or a failure (of those tried)\n");
  std::printf("  runs that could not be set up (clean run or link failed): %d\n", tally.cleanFailures);
}

// ---- restarts while idle ----

struct TIdleTally {
  int cases = 0, shown = 0, late = 0, wrongUnit = 0, setupFailed = 0;
  std::vector<double> once, repeated;  // seconds from the restart to the new head
};

// Connected and idle, the unit restarts as another unit (another hardware
// key). The front end posts a head read whenever the head is not valid, as
// the window's poll loop does; the new unit's head must be there within
// kIdleHeadBoundS of the unit's clock.
void IdleRestarts(const TPhysicalOptions& opt, TIdleTally& tally) {
  const size_t nPresets = opt.presets.size();
  for (int j = 0; j < opt.idleRestarts; ++j) {
    const std::string& preset = opt.presets[static_cast<size_t>(j) % nPresets];
    const bool repeatsAnnounce = (static_cast<size_t>(j) / nPresets) % 2 == 1;
    TJobPlan plan = MakePlan(preset, TKind::kHeadRead, opt.seed * 1000003 + 800000 + static_cast<uint64_t>(j), false);
    if (repeatsAnnounce) plan.config.announceEveryMs = kRepeatedAnnounceMs;
    ++tally.cases;
    CClockRig rig(plan);
    if (!rig.ok || rig.Run([](CZEKchan& c) { return c.PostReadHead(); }, 20000, 120000000) != TJobResult::kDone) {
      ++tally.setupFailed;
      continue;
    }
    // A few idle checks first, then the swap at a point that the seed moves.
    for (int i = 0; i < 3 + j % 7; ++i) rig.chan->WorkerPass();
    // One above the current key, wrapping at 16 bits: 0xFFFF becomes 0, so the new key always
    // differs from the old.
    const uint16_t newKey = static_cast<uint16_t>(rig.chan->HeadSnapshot().hwKey + 1);
    rig.unit->With([&](CUnitEngine& e) {
      e.Image().id.hwKey = newKey;
      // The new key is written into the boot head, so the restarted unit reports it.
      e.Image().WriteBootHead();
      return 0;
    });
    rig.unit->PowerOn();
    const uint64_t restartUs = rig.unit->NowUs();
    bool shown = false;
    for (int pass = 0; pass < 20000 && rig.unit->NowUs() - restartUs < 30000000 && !shown; ++pass) {
      rig.chan->WorkerPass();
      // Posts a head read only when linked, idle and the head is not valid, so at most one is
      // pending.
      if (rig.chan->Connected() && !rig.chan->JobPending() && rig.chan->TableState() != TABLE_VALID)
        rig.chan->PostReadHead();
      shown = !rig.chan->JobPending() && rig.chan->TableState() == TABLE_VALID && rig.chan->HeadSnapshot().hwKey == newKey;
      // A valid head with the old key after the channel has seen a restart counts as keeping the
      // old unit and ends the case, which then also prints as not shown.
      if (!rig.chan->JobPending() && rig.chan->TableState() == TABLE_VALID && rig.chan->HeadSnapshot().hwKey != newKey &&
          rig.chan->UnitRestarts() > 0) {
        ++tally.wrongUnit;
        break;
      }
    }
    // Measured on the unit's clock, so the 2 s bound does not depend on how fast the host runs.
    const double delay = static_cast<double>(rig.unit->NowUs() - restartUs) / 1e6;
    if (!shown) {
      std::printf("    idle restart %d (%s%s): the new head was NOT SHOWN within 30 s\n", j, preset.c_str(),
                  repeatsAnnounce ? ", announces every 200 ms" : "");
      continue;
    }
    ++tally.shown;
    (repeatsAnnounce ? tally.repeated : tally.once).push_back(delay);
    if (delay > kIdleHeadBoundS) {
      ++tally.late;
      std::printf("    idle restart %d (%s%s): the new head after %.3f s, LATER THAN 2 S\n", j, preset.c_str(),
                  repeatsAnnounce ? ", announces every 200 ms" : "", delay);
    }
  }
}

void PrintIdle(const TIdleTally& t) {
  std::printf("restarts while idle: %d cases, new head shown %d, later than %.0f s %d, the old unit's head kept %d, "
              "set-up failed %d\n",
              t.cases, t.shown, kIdleHeadBoundS, t.late, t.wrongUnit, t.setupFailed);
  // One line per announce mode; an empty mode prints nothing.
  for (const auto& [name, v] : {std::pair{"announce once", &t.once}, std::pair{"announce every 200 ms", &t.repeated}})
    if (!v->empty())
      std::printf("  %s: restart to the new head: median %.3f s, max %.3f s (%zu cases)\n", name, Median(*v),
                  *std::max_element(v->begin(), v->end()), v->size());
}

}  // namespace

// The power-cycle part runs whenever powerCycles > 0, even when oneCase picks a single case; the
// idle and hang-up parts run only without oneCase.
int RunPhysicalSoak(const TPhysicalOptions& opt, const fs::path& dir) {
  const TFiles files{dir / "231104C_physical.hex", dir / "physical_ee_in.bin", dir / "physical_out.file"};
  TPartTally cycles, hangs;
  if (opt.powerCycles > 0) {
    std::printf("\n=== power cycles: the unit restarts at a random request frame of the job (virtual clock) ===\n");
    std::fflush(stdout);
    PowerCycles(opt, files, cycles);
    PrintPart("power cycles", cycles, false);
  }
  TIdleTally idle;
  if (opt.idleRestarts > 0 && opt.oneCase < 0) {
    std::printf("\n=== restarts while idle: the unit restarts as another unit between jobs (virtual clock) ===\n");
    std::fflush(stdout);
    IdleRestarts(opt, idle);
    PrintIdle(idle);
  }
  if (opt.hangups > 0 && opt.oneCase < 0) {
    std::printf("\n=== hang-ups: the pseudo-terminal's master closes during the job ===\n");
    std::fflush(stdout);
    Hangups(opt, files, hangs);
    PrintPart("hang-ups", hangs, true);
  }
  const TKindTally a = cycles.Sum(), b = hangs.Sum();
  // Idle cases that neither showed the new head nor failed setup count as late. Example: 10 cases,
  // 7 shown and 1 setup failure add 2.
  const int late = cycles.late + idle.late + (idle.cases - idle.shown - idle.setupFailed);
  std::printf("\nphysical faults: silent corruptions %d, hangs %d, late after a restart %d\n", a.silent + b.silent,
              a.hangs + b.hangs, late);
  // The exit value: 0 only when no part had silent corruption, a hang or a late restart.
  return a.silent + b.silent + a.hangs + b.hangs + late;
}
