// The frame receiver in the procedures that use it, against a simulated unit
// on a virtual clock, with the fuzzer deciding what goes wrong on the line.
// The channel runs on this thread (no worker thread, so every run repeats
// exactly): it connects to the unit's announce, reads the head through the
// device layer and downloads the flash (a job that reads the head first),
// after an optional speed change and an optional head read of its own. A
// small unit (768 bytes of flash, two pages of application) keeps a run short.
//
// Input: one option byte, then tamper events of four bytes each:
//   [what][gap low][gap high][argument]
// Every byte that crosses the line, either way, counts one position; an
// event acts on the byte `gap` positions after the one the previous event
// acted on. What it does (what % 8): 0 nothing, 1 the byte is lost, 2 its bits
// flip (argument, 0x80 when 0), 3 the argument goes first, 4 the byte
// arrives twice, 5 1-8 bytes of noise go first, 6 the line is dead for
// argument * 4 ms (the byte and whatever the unit sends meanwhile are lost),
// 7 the argument arrives instead. The empty input is a clean line.
// Options: bit 0, the unit already runs (no announce: the channel has to look
// for it); bit 1, a speed change to 115200 first; bit 2, a head read on its
// own before the download.
//
// What must hold whatever the line does (a trap when not):
//  - a job ends within a bounded number of passes while the link holds,
//    and no run crosses more than a bounded number of bytes (no endless
//    loop); ASan and UBSan watch the buffers.
// And while the line only loses or doubles bytes or goes dead, faults the
// protocol can always tell:
//  - a head read that reports success (on its own, or as the first step
//    of a download that got past it) holds the unit's identity, layout and
//    HW table;
//  - a download that reports success holds exactly the unit's flash, in
//    the channel's image and in the file it stored.
// A byte that arrives changed, or one that arrives from nowhere, may make a
// well-formed frame or ACK that says something else, which no end can tell:
// two flipped bits, one in the last data byte and one in the checksum
// byte it enters, keep the checksum right (a request to set the address
// 0x1D0 arrived as 0x1C0 and was carried out), and one byte with the ACK
// bit and a parity bit flipped turns a NACK into an ACK. Runs with such
// faults still check the first two, not what the jobs report.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "device/head_read.h"
#include "image/hex_file.h"
#include "job/job_runner.h"
#include "link/port_opener.h"
#include "link/zek_chan.h"
#include "sim/instant_unit.h"
#include "sim/unit_preset.h"
#include "tests/support/session_access.h"

namespace {

constexpr int kCom = 243;
// Far more than a run with every fault the input can hold needs.
constexpr long kMaxLineBytes = 2'000'000;
constexpr int kMaxJobPasses = 200;
// Passes without a link after which the run stops looking (not a fault of
// the channel: the line may have left the unit where no search reaches it).
constexpr int kMaxUnlinkedPasses = 120;

enum TTamper : uint8_t { kPass, kLose, kFlip, kInsert, kTwice, kNoise, kDead, kReplace };

// The fuzzer's events, in line positions.
class CTamperScript {
 public:
  CTamperScript(const uint8_t* data, size_t size) : next_(data), end_(data + size) { Load(); }

  // The event for the byte crossing now (kPass for most).
  TTamper Next(uint8_t& argument) {
    if (++crossed_ > kMaxLineBytes) __builtin_trap();  // a loop that never ends
    if (!armed_ || crossed_ != due_) return kPass;
    const TTamper what = static_cast<TTamper>(what_ % 8);
    argument = argument_;
    Load();
    if (what != kLose && what != kTwice && what != kDead) bytesChanged_ = true;
    return what;
  }
  // A byte arrived changed or from nowhere (see above).
  bool BytesChanged() const { return bytesChanged_; }

 private:
  void Load() {
    armed_ = end_ - next_ >= 4;
    if (!armed_) return;
    what_ = next_[0];
    due_ = crossed_ + 1 + (next_[1] | next_[2] << 8);
    argument_ = next_[3];
    next_ += 4;
  }

  const uint8_t* next_;
  const uint8_t* end_;
  bool armed_ = false;
  uint8_t what_ = 0;
  uint8_t argument_ = 0;
  long due_ = 0;
  long crossed_ = 0;
  bool bytesChanged_ = false;
};

// The host's end of the line, with the unit's port behind it.
class CTamperPort final : public CSerialPort {
 public:
  CTamperPort(std::unique_ptr<CSerialPort> inner, CInstantUnit& unit, CTamperScript& script)
      : inner_(std::move(inner)), unit_(unit), script_(script) {}

  void SetReadWait(int ms) override { inner_->SetReadWait(ms); }
  int ReadByte(uint8_t& b) override {
    if (queued_.Take(b)) return 1;
    for (;;) {
      if (!inner_->ReadByte(b)) return 0;
      uint8_t argument = 0;
      switch (script_.Next(argument)) {
        case kPass: return 1;
        case kLose: continue;
        case kFlip: b ^= argument ? argument : 0x80; return 1;
        case kInsert: queued_.Put(b); b = argument; return 1;
        case kTwice: queued_.Put(b); return 1;
        case kNoise:
          Noise(argument, [this](uint8_t x) { queued_.Put(x); });
          queued_.Put(b);
          queued_.Take(b);
          return 1;
        case kDead: Dead(argument); continue;
        case kReplace: b = argument; return 1;
      }
    }
  }
  void WriteByte(uint8_t b) override {
    uint8_t argument = 0;
    switch (script_.Next(argument)) {
      case kPass: inner_->WriteByte(b); return;
      case kLose: return;
      case kFlip: inner_->WriteByte(b ^ (argument ? argument : 0x80)); return;
      case kInsert: inner_->WriteByte(argument); inner_->WriteByte(b); return;
      case kTwice: inner_->WriteByte(b); inner_->WriteByte(b); return;
      case kNoise:
        Noise(argument, [this](uint8_t x) { inner_->WriteByte(x); });
        inner_->WriteByte(b);
        return;
      case kDead: Dead(argument); return;
      case kReplace: inner_->WriteByte(argument); return;
    }
  }
  void FlushInput() override {
    queued_ = {};
    inner_->FlushInput();
  }
  TPortSettings SaveSettings() override { return inner_->SaveSettings(); }
  void RestoreSettings(const TPortSettings& settings) override { inner_->RestoreSettings(settings); }
  int Baud() const override { return inner_->Baud(); }

 private:
  template <class F>
  static void Noise(uint8_t argument, F&& send) {
    uint32_t x = argument * 2654435761u + 1;
    for (int i = 0; i <= (argument & 7); ++i) {
      x = x * 1664525u + 1013904223u;
      send(static_cast<uint8_t>(x >> 24));
    }
  }
  // Nothing crosses for a while: what the unit sent by its end is lost.
  void Dead(uint8_t argument) {
    unit_.Pass(argument * 4);
    unit_.Flush();
    queued_ = {};
  }

  std::unique_ptr<CSerialPort> inner_;
  CInstantUnit& unit_;
  CTamperScript& script_;
  // Bytes for the host ahead of the next one from the unit: at most the
  // noise and the byte it came before.
  struct {
    uint8_t bytes[16];
    int first = 0;
    int count = 0;
    void Put(uint8_t b) { bytes[(first + count++) % 16] = b; }
    bool Take(uint8_t& b) {
      if (count == 0) return false;
      b = bytes[first];
      first = (first + 1) % 16;
      --count;
      return true;
    }
  } queued_;
};

TUnitPreset SmallUnit() {
  TUnitPreset preset = *FindUnitPreset("m328");
  // One 256-byte block of bootloader at the top (the head read copies it
  // all), the note below it and two pages of application below the note.
  preset.id.bootPages = 1;
  preset.flashSize = 0x300;
  return preset;
}

std::filesystem::path& WorkDir() {
  static std::filesystem::path dir;
  return dir;
}

void SetUpOnce() {
  char pattern[] = "/dev/shm/frame_fuzz_XXXXXX";
  const char* made = mkdtemp(pattern);
  WorkDir() = made ? made : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(WorkDir() / "TESTBL");
  std::ofstream(WorkDir() / "test_tavrel.txt") << "PC7\n";
  setenv("RIZAVAZI_HOME", WorkDir().c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(WorkDir(), ignored);
  });
}

// Runs passes until the posted job ends. False when the link stayed away
// too long to go on; a trap when a job outlasts its bound with the link up.
bool RunJob(CZEKchan& chan) {
  int linked = 0;
  int unlinked = 0;
  while (chan.JobPending()) {
    if (chan.Connected()) {
      if (++linked > kMaxJobPasses) __builtin_trap();
    } else if (++unlinked > kMaxUnlinkedPasses) {
      return false;
    }
    chan.WorkerPass();
  }
  return true;
}

void CheckHead(CZEKchan& chan, CInstantUnit& unit) {
  const TDeviceHead head = chan.HeadSnapshot();
  unit.With([&](CUnitEngine& e) {
    const TUnitImage& image = e.Image();
    const TUnitLayout& l = image.layout;
    if (head.procCode != image.id.procCode || head.hwKey != image.id.hwKey ||
        head.blVersion != image.id.blVersion || head.bootPages != image.id.bootPages ||
        head.pageSize != image.pageSize || head.flashTop != static_cast<int>(l.flashTop) ||
        head.bootStart != static_cast<int>(l.bootStart) || head.imageLimit != static_cast<int>(l.imageLimit) ||
        head.tableAddress != static_cast<int>(l.tableAddress))
      __builtin_trap();
    if (head.tableState != TABLE_NOT_READ &&
        std::memcmp(head.hwTable, image.flash.data() + l.tableAddress, HWT_SIZE) != 0)
      __builtin_trap();
    return 0;
  });
}

std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every run's unit holds the same flash, so the file a download must store
// is made and checked once; a run then compares bytes instead of parsing.
const std::string& ExpectedFile() {
  static const std::string text = [] {
    TUnitConfig config;
    config.preset = SmallUnit();
    CUnitEngine unit(config);
    const TUnitImage& image = unit.Image();
    const uint32_t limit = image.layout.imageLimit;
    THexFile hex(limit);
    std::memcpy(hex.data.get(), image.flash.data(), limit);
    const std::filesystem::path file = WorkDir() / "expected.hex";
    THexFile back(limit);
    if (hex.StoreHex(file) != 0 || back.LoadHex(file) != 0 ||
        std::memcmp(back.data.get(), image.flash.data(), limit) != 0)
      __builtin_trap();
    return FileText(file);
  }();
  return text;
}

void CheckDownload(CZEKchan& chan, CInstantUnit& unit, const std::filesystem::path& file) {
  unit.With([&](CUnitEngine& e) {
    const uint32_t limit = e.Image().layout.imageLimit;
    if (!JobOf(chan).Image().data || JobOf(chan).Image().size < limit ||
        std::memcmp(JobOf(chan).Image().data.get(), e.Image().flash.data(), limit) != 0)
      __builtin_trap();
    return 0;
  });
  if (FileText(file) != ExpectedFile()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpOnce();
  ExpectedFile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t options = size > 0 ? data[0] : 0;
  CTamperScript script(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);

  TUnitConfig config;
  config.preset = SmallUnit();
  config.alreadyRunning = options & 1;
  static const TUnitImage memories = BuildUnitImage(config.preset, false);
  const std::shared_ptr<CInstantUnit> unit = CInstantUnit::Make(std::make_unique<CUnitEngine>(config, memories));
  auto ports = std::make_shared<CPortOpener>();
  ports->RegisterPortFactory(kCom, [&unit, &script](int baud) -> std::unique_ptr<CSerialPort> {
    return std::make_unique<CTamperPort>(unit->OpenPort(baud), *unit, script);
  });
  unit->PowerOn();

  TLinkTiming timing;
  // A unit that was not heard announcing is looked for every tenth poll
  // rather than every thousandth: the same search, in fewer passes.
  timing.pollsPerSearch = 10;
  {
    CZEKchan chan(MakeJobRunner());
    chan.SetTiming(timing);
    chan.SetPauseFunction(unit->PauseFunction());
    chan.SetClockFunction(unit->ClockFunction());
    chan.SetPortOpener(ports);
    if (chan.OpenPort(kCom, 57600) != 0 || chan.StartOnCallingThread() != 0) __builtin_trap();

    bool going = true;
    if (options & 2) {
      for (int i = 0; i < kMaxUnlinkedPasses && !chan.Connected(); ++i) chan.WorkerPass();
      going = chan.Connected() && chan.PostSpeed(1) != TPostResult::kNoWorker;
    }
    if (going && (options & 4) && chan.PostReadHead() == TPostResult::kDone && RunJob(chan) &&
        chan.JobResult() == TJobResult::kDone && !script.BytesChanged())
      CheckHead(chan, *unit);
    const std::filesystem::path file = WorkDir() / "down.hex";
    if (going && chan.PostDownload(file) == TPostResult::kDone && RunJob(chan) && !script.BytesChanged()) {
      if (chan.JobPhase() >= PHASE_AFTER_HEAD) CheckHead(chan, *unit);
      if (chan.JobResult() == TJobResult::kDone) CheckDownload(chan, *unit, file);
    }
  }
  return 0;
}
