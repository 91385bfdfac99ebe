// One fault on one chosen byte of one chosen exchange, for each job that
// talks to the unit at length: the head read, the upload with its read-back
// verify, the download and the two kinds of EE read. Each fault is a byte
// dropped, corrupted or duplicated at the start, in the middle or at the end
// of a request the unit hears or of its answer. The job must still succeed
// with the right data, and the fault may cost a few exchanges, not a step
// started again from its first page.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "device/head_read.h"
#include "image/hex_file.h"
#include "instant_channel_fixture.h"
#include "tests/support/short_timing.h"
#include "station_home.h"

namespace fs = std::filesystem;

namespace {

// A step restarted from its first page costs dozens of exchanges; a fault
// mended where it hit costs the failed exchange, its repeat and the few that
// find the unit's state again.
constexpr int kExtraExchanges = 8;

constexpr int kEeStart = 0x100;

std::vector<uint8_t> Pattern(int n, int seed) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8) * 3);
  return v;
}

// A job and the memory it moves, on a unit of its own.
struct TJobKind {
  const char* name;
  const char* preset;
  char job;  // h head read, u upload and verify, d download, e EE read
  int length;  // bytes uploaded or EE bytes read
};

struct TTarget {
  int command;
  int nth;  // which of the frames of that command, counted from the job's start
};

class CFaultRun {
 public:
  CFaultRun(const TJobKind& kind, const fs::path& dir)
      : kind_(kind), dir_(dir), ee_(Pattern(0x4000, 5)), sim_(TInstantChannel::Config(kind.preset), [this](CUnitEngine& e) {
          std::vector<uint8_t>& mem = e.Config().preset.directEe ? e.Image().directEe : e.Image().serialEe;
          std::copy(ee_.begin(), ee_.end(), mem.begin());
        }, TInstantChannel::kDefaultCom, ShortLinkTiming()) {}

  bool Connect() {
    if (!(sim_.ConnectAndReadHead() == TJobResult::kDone)) return false;
    head_ = sim_.chan.HeadSnapshot();
    if (kind_.job == 'u') {
      firmware_ = Pattern(kind_.length, 9);
      THexFile hex(static_cast<uint32_t>(kind_.length));
      std::copy(firmware_.begin(), firmware_.end(), hex.data.get());
      if (hex.StoreHex(dir_ / "231104C_fault.hex") != 0) return false;
    }
    return true;
  }

  // Runs the job once; the request frames it took, or -1 when it failed.
  int Job(std::string& why) {
    const int before = Frames();
    const fs::path out = dir_ / "out.bin";
    fs::remove(out);
    const TJobRun run = sim_.RunJob([&](CZEKchan& c) {
      switch (kind_.job) {
        case 'h': return c.PostReadHead();
        case 'u': return c.PostUpload(dir_ / "231104C_fault.hex", nullptr);
        case 'd': return c.PostDownload(out);
        default: return c.PostEERead(kEeStart, kind_.length, out);
      }
    });
    if (!(run == TJobResult::kDone)) {
      why = std::string("job failed: ") + sim_.chan.ResultMessage() + " " + sim_.chan.ResultDetail();
      return -1;
    }
    why = DataWrong(out);
    return why.empty() ? Frames() - before : -1;
  }

  TInstantChannel& Sim() { return sim_; }

 private:
  int Frames() {
    return sim_.unit.With([](CUnitEngine& e) { return e.Stats().frames; });
  }

  std::string DataWrong(const fs::path& out) {
    switch (kind_.job) {
      case 'h': {
        const TDeviceHead now = sim_.chan.HeadSnapshot();
        if (now.hwKey != head_.hwKey || now.pageSize != head_.pageSize ||
            std::memcmp(now.hwTable, head_.hwTable, sizeof now.hwTable) != 0 ||
            std::memcmp(now.noteText, head_.noteText, sizeof now.noteText) != 0)
          return "the head differs from the clean read";
        return "";
      }
      case 'u': {
        // dsPIC and SH-2 units keep their reset vector, an SH-2 its HW table.
        std::vector<uint8_t> flash = sim_.Flash(0, kind_.length);
        std::vector<uint8_t> want = firmware_;
        const bool sh2 = head_.family == FAMILY_SH2;
        for (int a = 0; a < kind_.length; ++a)
          if (((sh2 || head_.family == FAMILY_DSPIC) && a < 8) || (sh2 && a >= 0xF54 && a < 0x1000))
            flash[static_cast<size_t>(a)] = want[static_cast<size_t>(a)] = 0;
        if (flash != want) return "the flash differs from the file";
        // Nothing else may change but the HW table's programming record:
        // no page written twice to the wrong place, no neighbour's bytes
        // carried into a page written in part.
        std::vector<uint8_t> all = sim_.Flash(0, head_.flashTop);
        std::fill(all.begin() + head_.tableAddress, all.begin() + head_.tableAddress + 48, 0);
        if (cleanFlash_.empty()) cleanFlash_ = all;
        return all == cleanFlash_ ? "" : "the flash outside the file differs from the clean upload";
      }
      case 'd': {
        THexFile got(static_cast<uint32_t>(head_.imageLimit));
        if (got.LoadHex(out) != 0) return "the HEX file does not load";
        const std::vector<uint8_t> file(got.data.get(), got.data.get() + head_.imageLimit);
        return file == sim_.Flash(0, head_.imageLimit) ? "" : "the HEX file differs from the flash";
      }
      default: {
        std::ifstream in(out, std::ios::binary);
        const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::vector<uint8_t> want(ee_.begin() + kEeStart, ee_.begin() + kEeStart + kind_.length);
        return got == want ? "" : "the BIN file differs from the EEPROM";
      }
    }
  }

  TJobKind kind_;
  fs::path dir_;
  std::vector<uint8_t> ee_;
  TInstantChannel sim_;
  TDeviceHead head_;
  std::vector<uint8_t> firmware_;
  std::vector<uint8_t> cleanFlash_;  // after the upload without a fault
};

const char* SideName(TByteFault::TSide s) { return s == TByteFault::kRequest ? "request" : "answer"; }
const char* KindName(TByteFault::TKind k) {
  return k == TByteFault::kDrop ? "drop" : k == TByteFault::kCorrupt ? "corrupt" : "duplicate";
}

struct LineFault : StationHomeTest {
  LineFault() : StationHomeTest("line_fault_") {}

  // Every side, kind and place of the fault on each target exchange of the job.
  // `before` runs before each fault is set.
  void EverySingleFault(const TJobKind& kind, std::initializer_list<TTarget> targets,
                        const std::function<void(TInstantChannel&)>& before = nullptr) {
    CFaultRun run(kind, dir);
    ASSERT_TRUE(run.Connect());
    std::string why;
    const int clean = run.Job(why);
    ASSERT_GT(clean, 0) << why;
    for (const TTarget& t : targets) {
      for (TByteFault::TSide side : {TByteFault::kRequest, TByteFault::kAnswer}) {
        // An ACK/NACK answer is a single byte.
        const bool oneByte = side == TByteFault::kAnswer && (t.command & 1) == 0;
        for (TByteFault::TKind k : {TByteFault::kDrop, TByteFault::kCorrupt, TByteFault::kDuplicate}) {
          for (int byte : oneByte ? std::vector<int>{0} : std::vector<int>{0, 2, -1}) {
            SCOPED_TRACE(std::string(kind.name) + ": " + KindName(k) + " byte " + std::to_string(byte) + " of the " +
                         SideName(side) + " of command " + std::to_string(t.command) + " #" + std::to_string(t.nth));
            if (before) before(run.Sim());
            run.Sim().unit.With([&](CUnitEngine& e) {
              TByteFault& f = e.Faults().single;
              f = TByteFault{};
              f.side = side;
              f.kind = k;
              f.command = t.command;
              f.nth = t.nth;
              f.byte = byte;
            });
            const int frames = run.Job(why);
            const bool fired = run.Sim().unit.With([](CUnitEngine& e) { return e.Faults().single.fired; });
            run.Sim().unit.With([](CUnitEngine& e) { e.Faults().single = TByteFault{}; });
            EXPECT_TRUE(fired) << "the job never reached the chosen byte";
            EXPECT_GE(frames, 0) << why;
            EXPECT_LE(frames, clean + kExtraExchanges) << "clean run: " << clean << " exchanges";
            if (frames < 0) { ASSERT_TRUE(run.Sim().WaitConnected()) << "the link did not come back"; }
          }
        }
      }
    }
    // The link still works after them all.
    EXPECT_GE(run.Job(why), 0) << why;
  }

};

// GET_HW_T, the boot head's address, page load and read, the table's read,
// the fuses, a page of the bootloader copy, the change to high speed.
TEST_F(LineFault, HeadReadSurvivesOneFaultyByte) {
  EverySingleFault({"head read", "m328", 'h', 0}, {{GET_HW_T, 1},
                                                   {SET_ADR, 2},
                                                   {NOP, 1},
                                                   {GET_DATA, 2},
                                                   {RD_FUSES, 1},
                                                   {GET_DATA, 6}});
}

// The head read of a unit with the high-speed command set ends with the
// change to 115200; here the unit is put back to 57600 before each fault, so
// a lost change leaves the two ends at different rates.
TEST_F(LineFault, HeadReadSurvivesOneFaultyByteOfTheSpeedChange) {
  EverySingleFault({"head read", "m328", 'h', 0}, {{SET_SPEED, 1}}, [](TInstantChannel& sim) {
    ASSERT_EQ(sim.RunJob([](CZEKchan& c) { return c.PostSpeed(7); }), TJobResult::kDone);
    ASSERT_EQ(sim.UnitBaud(), 57600);
  });
}

// The run mark's partial page write, a page write and a page erase of the
// upload, a page read of the verify (the head read before them reads 19
// blocks and pages at 22 addresses).
TEST_F(LineFault, UploadAndVerifySurviveOneFaultyByte) {
  EverySingleFault({"upload", "m32-basic", 'u', 4096}, {{SND_DATA, 1}, {SND_DATA, 6}, {SET_ADR, 30}, {GET_DATA, 40}});
}

TEST_F(LineFault, DownloadSurvivesOneFaultyByte) {
  EverySingleFault({"download", "m328", 'd', 0}, {{GET_DATA, 40}, {SET_ADR, 40}});
}

TEST_F(LineFault, BlockEeReadSurvivesOneFaultyByte) {
  EverySingleFault({"EE read in blocks", "samc21", 'e', 512}, {{LD, 3}});
}

// The TWI EEPROM is read through its registers: a repeated store to the
// control register moves the bus on by one byte.
TEST_F(LineFault, TwiEeReadSurvivesOneFaultyByte) {
  EverySingleFault({"EE read over TWI", "m328", 't', 64}, {{ST, 20}, {LD, 10}});
}

// A doubled byte in a page write ends the unit's frame one byte early: the
// unit refuses it and keeps the last byte as the start of its next frame. An
// SH-2's SET_ADR (eight bytes) sent while that byte is still held is read
// shifted and refused in turn, on every attempt, and the step is lost. After
// a refusal the host waits for a quiet line, and only the faulty request is
// refused.
TEST_F(LineFault, DoubledByteInAnSh2PageWriteCostsOneRefusal) {
  CFaultRun run({"upload", "sh7047", 'u', 8192}, dir);
  ASSERT_TRUE(run.Connect());
  std::string why;
  ASSERT_GT(run.Job(why), 0) << why;
  // The faults on page writes 28 and 30 of this image cost the whole step
  // before; byte 2 is the request's first data byte.
  for (int nth : {21, 28, 30}) {
    SCOPED_TRACE("page write " + std::to_string(nth));
    const auto [nacksBefore, startsBefore] = run.Sim().unit.With([&](CUnitEngine& e) {
      TByteFault& f = e.Faults().single;
      f = TByteFault{};
      f.side = TByteFault::kRequest;
      f.kind = TByteFault::kDuplicate;
      f.command = SND_DATA;
      f.nth = nth;
      f.byte = 2;
      return std::pair{e.Stats().nacks, e.Stats().specials[SPEC_UPLOAD_START]};
    });
    EXPECT_GE(run.Job(why), 0) << why;
    run.Sim().unit.With([&, nacksBefore = nacksBefore, startsBefore = startsBefore](CUnitEngine& e) {
      EXPECT_TRUE(e.Faults().single.fired);
      EXPECT_EQ(e.Stats().nacks - nacksBefore, 1);
      EXPECT_EQ(e.Stats().specials[SPEC_UPLOAD_START] - startsBefore, 1) << "the upload step was repeated";
      e.Faults().single = TByteFault{};
    });
  }
}

// A page exchange that fails on every one of its three attempts fails the
// step; the step's repeat goes on from that page instead of the first one.
// The verify that goes on from a page still compares every page after it: a
// cell that stayed erased beyond the failed page is found and written again.
TEST_F(LineFault, RepeatedStepGoesOnFromThePageThatFailed) {
  struct TCase {
    const char* what;
    TJobKind kind;
    int command, nth;
    int64_t weakCell;
  };
  // The head read before them reads 19 blocks and pages; page 120 of the
  // verify or the download lies 240 exchanges from the first page.
  for (const TCase& c : {TCase{"page write 20", {"upload", "m32-basic", 'u', 4096}, SND_DATA, 20, -1},
                         TCase{"verify page 120", {"upload", "m32-basic", 'u', 4096}, GET_DATA, 19 + 121, -1},
                         TCase{"verify page 10, weak cell in page 30", {"upload", "m32-basic", 'u', 4096}, GET_DATA,
                               19 + 11, 30 * 128 + 5},
                         TCase{"download page 120", {"download", "m328", 'd', 0}, GET_DATA, 19 + 121, -1}}) {
    SCOPED_TRACE(c.what);
    CFaultRun run(c.kind, dir);
    ASSERT_TRUE(run.Connect());
    std::string why;
    const int clean = run.Job(why);
    ASSERT_GT(clean, 0) << why;
    run.Sim().unit.With([&](CUnitEngine& e) {
      TByteFault& f = e.Faults().single;
      f.side = TByteFault::kRequest;
      f.kind = TByteFault::kCorrupt;
      f.command = c.command;
      f.nth = c.nth;
      f.times = 3;
      f.byte = 2;
      e.Faults().weakCellAddress = c.weakCell;
      e.Faults().weakCellFailures = 1;
    });
    const int frames = run.Job(why);
    const int hits = run.Sim().unit.With([](CUnitEngine& e) { return e.Faults().single.hits; });
    EXPECT_EQ(hits, 3);
    ASSERT_GE(frames, 0) << why;
    if (c.weakCell < 0)
      EXPECT_LE(frames, clean + kExtraExchanges) << "clean run: " << clean << " exchanges";
    else
      EXPECT_GE(frames, clean + 32) << "the weak cell went unnoticed: the pages were not written again";
  }
}

}  // namespace
