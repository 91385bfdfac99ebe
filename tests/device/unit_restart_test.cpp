// A unit whose supply dips restarts in the middle of the work: its address,
// index and rate are reset and it announces again. No job may go on against
// it, and none may end as a success; the head is read afresh before anything
// uses it. A port that hangs up (a pulled adapter) ends the job and the
// worker at once. All on the unit on a virtual clock: every wait happens as
// on the line, at no cost of wall time.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/checked_unit.h"
#include "device/device_operations.h"
#include "image/hex_file.h"
#include "instant_unit.h"
#include "link/port_opener.h"
#include "link/zek_chan.h"
#include "tests/support/session_access.h"
#include "calling_thread_unit.h"
#include "tests/support/job_run.h"
#include "tests/support/wait_for.h"
#include "unit_preset.h"

namespace fs = std::filesystem;

namespace {

enum class TJobKind { kHeadRead, kUpload, kDownload, kEeRead, kEeWrite };

const char* KindName(TJobKind k) {
  switch (k) {
    case TJobKind::kHeadRead: return "head read";
    case TJobKind::kUpload: return "upload";
    case TJobKind::kDownload: return "download";
    case TJobKind::kEeRead: return "EE read";
    default: return "EE write";
  }
}

struct UnitRestart : CallingThreadUnitTest {
  UnitRestart() : CallingThreadUnitTest("unit_restart_", kCom) {}

  // `duringPause` runs in every pause of the worker, after the unit's clock
  // has moved: what a front end does while the worker waits.
  void Start(const char* preset, const TLinkTiming& timing = TLinkTiming{},
             std::function<void(int)> duringPause = nullptr, int announceEveryMs = 0) {
    TUnitConfig config = Preset(preset);
    config.announceEveryMs = announceEveryMs;
    StartUnit(config, [&](CZEKchan& c) { ASSERT_EQ(c.SetTiming(timing), 0); },
              [&](CZEKchan& c) {
                if (!duringPause) return;
                // Attach set the unit's own pauses; the front end's work joins them.
                ASSERT_EQ(c.SetPauseFunction([u = unit, duringPause](int ms) {
                  u->Pass(ms);
                  duringPause(ms);
                }), 0);
              });
  }

  std::vector<uint8_t> Flash(uint32_t from, size_t n) {
    return unit->With([&](CUnitEngine& e) {
      return std::vector<uint8_t>(e.Image().flash.begin() + from, e.Image().flash.begin() + from + n);
    });
  }

  // A firmware over most of the unit's application area.
  fs::path Firmware(uint32_t& start, std::vector<uint8_t>& bytes) {
    const TDeviceHead head = chan->HeadSnapshot();
    start = head.family == FAMILY_SAMC ? 0xC000 : 0x100;
    THexFile firmware(static_cast<uint32_t>(head.imageLimit));
    bytes.assign(3000, 0);  // below the SH-2 unit's HW table at 4028
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 7);
    std::copy(bytes.begin(), bytes.end(), firmware.data.get() + start);
    const fs::path in = dir / "231104C_restart.hex";
    EXPECT_EQ(firmware.StoreHex(in), 0);
    return in;
  }

  static constexpr int kCom = 243;
};

struct TRestartCase {
  const char* preset;
  TJobKind kind;
  int command;  // the restart comes with the nth frame of this command
  int nth;
};

// One restart at each kind of step: the head read (its first and a later
// frame), the boot sign, the pages, the read-back verify, the lock, Finish
// BOOT, the download's pages and both EE transfers; at the raised rate
// (m328, sh7047, samc21 run at 115200) and at the announce rate (m32-basic
// and dsPIC units stay at 57600). Each once with a bootloader that announces
// once, and once with one that announces every 200 ms until it hears the
// check byte: its announces, however many, must not hold the host.
TEST_F(UnitRestart, EveryStepKindEndsFailedAtOnceAndTheNextJobWorks) {
  const TRestartCase cases[] = {
      {"m328", TJobKind::kHeadRead, GET_HW_T, 1},    {"m328", TJobKind::kHeadRead, GET_DATA, 3},
      {"dspic4011", TJobKind::kHeadRead, GET_DATA, 1}, {"sh7047", TJobKind::kHeadRead, SET_SPEED, 1},
      {"sh7047", TJobKind::kHeadRead, 7 /* GET_DEBUG */, 1}, {"m328", TJobKind::kUpload, SND_SPEC, 1},
      {"m328", TJobKind::kUpload, SND_DATA, 10},     {"m328", TJobKind::kUpload, LK_FUSES, 1},
      {"m328", TJobKind::kUpload, GET_DATA, 1},      {"m32-basic", TJobKind::kUpload, SND_DATA, 6},
      {"m32-basic", TJobKind::kUpload, GET_DATA, 3}, {"dspic4011", TJobKind::kUpload, SND_DATA, 4},
      {"sh7047", TJobKind::kUpload, SND_SPEC, 1},    {"samc21", TJobKind::kUpload, SND_DATA, 3},
      {"m328", TJobKind::kDownload, GET_DATA, 8},    {"m32-basic", TJobKind::kDownload, GET_DATA, 8},
      {"sh7047", TJobKind::kDownload, GET_DATA, 2},  {"m328", TJobKind::kEeRead, LD, 12},
      {"samc21", TJobKind::kEeRead, LD, 1},          {"m328", TJobKind::kEeWrite, ST, 12},
      {"samc21", TJobKind::kEeWrite, ST, 1},
  };
  for (const int announceEveryMs : {0, 200})
  for (const TRestartCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.preset << " " << KindName(c.kind) << ", command " << c.command
                                      << " frame " << c.nth << ", announces every " << announceEveryMs << " ms");
    Start(c.preset, TLinkTiming{}, nullptr, announceEveryMs);
    // Every job begins with a head read; the job's own steps come after the
    // frames of that command which a head read sends.
    const auto sentOfCommand = [&] { return unit->With([&](CUnitEngine& e) { return e.Stats().commands[c.command]; }); };
    const int before = sentOfCommand();
    ASSERT_EQ(Run([](CZEKchan& ch) { return ch.PostReadHead(); }), TJobResult::kDone) << chan->ResultMessage();
    const int inHeadRead = c.kind == TJobKind::kHeadRead ? 0 : sentOfCommand() - before;

    uint32_t start = 0;
    std::vector<uint8_t> bytes;
    const fs::path firmware = c.kind == TJobKind::kUpload ? Firmware(start, bytes) : fs::path();
    const fs::path out = dir / "out.file";
    const fs::path bin = dir / "ee.bin";
    std::ofstream(bin, std::ios::binary) << std::string(64, '\x5A');
    fs::remove(out);
    const auto post = [&](CZEKchan& ch) {
      switch (c.kind) {
        case TJobKind::kHeadRead: return ch.PostReadHead();
        case TJobKind::kUpload: return ch.PostUpload(firmware, nullptr);
        case TJobKind::kDownload: return ch.PostDownload(out);
        case TJobKind::kEeRead: return ch.PostEERead(0x20, 64, out);
        default: return ch.PostEEWrite(0x20, 64, bin);
      }
    };

    unit->With([&](CUnitEngine& e) {
      e.Faults().restart = TRestartFault{c.command, inHeadRead + c.nth};
      return 0;
    });
    const TJobRun failed = Run(post);
    ASSERT_FALSE(failed.timedOut);
    const TRestartFault fault = unit->With([](CUnitEngine& e) { return e.Faults().restart; });
    ASSERT_TRUE(fault.fired) << "the case does not reach its frame";
    EXPECT_NE(failed.result, TJobResult::kDone) << chan->ResultMessage();
    EXPECT_EQ(std::string(chan->ResultMessage()).rfind("Unit restarted - ", 0), 0u)
        << chan->ResultMessage() << " / " << chan->ResultDetail();
    EXPECT_EQ(std::string(chan->ResultDetail()).rfind(std::string("the unit restarted during the ") + KindName(c.kind), 0), 0u)
        << chan->ResultDetail();
    EXPECT_EQ(chan->UnitRestarts(), 1);
    EXPECT_FALSE(fs::exists(out)) << "nothing is stored from a unit that restarted";
    // Within seconds on the unit's clock, not after the step's retries.
    EXPECT_LE(unit->NowUs() - fault.firedUs, 6000000u);

    // The link is made again with the fresh unit and its head read anew.
    EXPECT_EQ(Run(post), TJobResult::kDone) << chan->ResultMessage() << " / " << chan->ResultDetail();
    if (c.kind == TJobKind::kUpload) { EXPECT_EQ(Flash(start, bytes.size()), bytes); }
    if (c.kind == TJobKind::kDownload) {
      const int limit = chan->HeadSnapshot().imageLimit;
      THexFile downloaded(static_cast<uint32_t>(limit));
      ASSERT_EQ(downloaded.LoadHex(out), 0);
      const std::vector<uint8_t> flash = Flash(0, 0x800);
      EXPECT_TRUE(std::equal(flash.begin() + 0x100, flash.end(), downloaded.data.get() + 0x100));
    }
    if (c.kind == TJobKind::kEeRead) { EXPECT_EQ(fs::file_size(out), 64u); }
  }
}

// A failed download keeps the operator's earlier file of that name.
TEST_F(UnitRestart, ADownloadCutByARestartLeavesTheEarlierFileAsItWas) {
  Start("m328");
  ASSERT_EQ(Run([](CZEKchan& ch) { return ch.PostReadHead(); }), TJobResult::kDone);
  const fs::path out = dir / "kept.hex";
  std::ofstream(out) << ":00000001FF\n";
  unit->With([](CUnitEngine& e) {
    e.Faults().restart = TRestartFault{GET_DATA, 20};
    return 0;
  });
  EXPECT_NE(Run([&](CZEKchan& ch) { return ch.PostDownload(out); }), TJobResult::kDone);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, ":00000001FF\n");
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find("kept.hex."), std::string::npos) << entry.path();
}

// Connected and idle, the unit restarts, or another unit takes its place on
// the same cable: the idle check sees it, the head is not valid any more,
// and the next head read is the new unit's.
TEST_F(UnitRestart, WhileIdleTheHeadIsReadAgainAndIsTheNewUnits) {
  for (const int announceEveryMs : {0, 200}) {
  SCOPED_TRACE(::testing::Message() << "announces every " << announceEveryMs << " ms");
  Start("m328", TLinkTiming{}, nullptr, announceEveryMs);
  ASSERT_EQ(Run([](CZEKchan& ch) { return ch.PostReadHead(); }), TJobResult::kDone);
  const uint16_t firstKey = chan->HeadSnapshot().hwKey;
  const uint8_t firstFuse = chan->HeadSnapshot().fuseBytes[0];
  unit->With([&](CUnitEngine& e) {
    e.Image().id.hwKey = static_cast<uint16_t>(firstKey + 1);
    e.Image().WriteBootHead();
    return 0;
  });
  unit->PowerOn();
  const uint64_t restartedUs = unit->NowUs();
  for (int i = 0; i < 100 && chan->UnitRestarts() == 0; ++i) chan->WorkerPass();
  ASSERT_EQ(chan->UnitRestarts(), 1);
  ASSERT_TRUE(Connect());
  EXPECT_EQ(chan->TableState(), TABLE_NOT_READ) << "the old unit's head may not pass for the new one's";
  ASSERT_EQ(Run([](CZEKchan& ch) { return ch.PostReadHead(); }), TJobResult::kDone) << chan->ResultMessage();
  EXPECT_EQ(chan->HeadSnapshot().hwKey, firstKey + 1);
  EXPECT_EQ(chan->HeadSnapshot().fuseBytes[0], firstFuse);
  EXPECT_EQ(unit->With([](CUnitEngine& e) { return e.Baud(); }), 115200) << "the fresh unit is raised again";
  // From the restart to the new unit's head, on the unit's clock.
  EXPECT_LE(unit->NowUs() - restartedUs, 2000000u);
  }
}

// The checks before an upload are made for the unit whose head the front end
// holds; the job reads the head again. Another unit that answers then (one
// put on the cable in place of the checked one without a sign the host saw,
// or one that restarted into another command set) gets nothing written: the
// job ends naming the unit the checks were for, and the head shown is the
// new unit's. The same unit is written as always.
TEST_F(UnitRestart, AnotherUnitBetweenTheChecksAndTheJobGetsNothingWritten) {
  struct TCase {
    const char* name;
    std::function<void(CInstantUnit&)> swap;
    bool written;
  };
  const TCase cases[] = {
      {"the same unit", [](CInstantUnit&) {}, true},
      {"another hardware key, no restart seen",
       [](CInstantUnit& u) {
         u.With([](CUnitEngine& e) {
           e.Image().id.hwKey = static_cast<uint16_t>(e.Image().id.hwKey + 1);
           e.Image().WriteBootHead();
           return 0;
         });
       },
       false},
      {"another serial number, no restart seen",
       [](CInstantUnit& u) {
         u.With([](CUnitEngine& e) {
           e.Image().flash[e.Image().layout.tableAddress + HWT_SERIAL_NUMBER] ^= 0x55;
           return 0;
         });
       },
       false},
      {"restarted as a unit of the basic command set",
       [](CInstantUnit& u) {
         u.With([](CUnitEngine& e) {
           e.Image().id.blVersion = 0x01;
           e.Image().WriteBootHead();
           return 0;
         });
         u.PowerOn();
       },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start("m328");
    ASSERT_EQ(Run([](CZEKchan& ch) { return ch.PostReadHead(); }), TJobResult::kDone);
    const TDeviceHead checked = chan->HeadSnapshot();
    uint32_t start = 0;
    std::vector<uint8_t> bytes;
    const fs::path firmware = Firmware(start, bytes);
    const std::vector<uint8_t> before = Flash(start, bytes.size());
    const int pagesBefore = unit->With([](CUnitEngine& e) { return e.Stats().pagesWritten; });
    c.swap(*unit);
    const TJobRun run = Run([&](CZEKchan& ch) { return ch.PostUpload(firmware, nullptr, CheckedUnitOf(checked)); });
    ASSERT_FALSE(run.timedOut);
    if (c.written) {
      EXPECT_EQ(run.result, TJobResult::kDone) << chan->ResultMessage() << " / " << chan->ResultDetail();
      EXPECT_EQ(Flash(start, bytes.size()), bytes);
      continue;
    }
    EXPECT_NE(run.result, TJobResult::kDone);
    EXPECT_EQ(unit->With([](CUnitEngine& e) { return e.Stats().pagesWritten; }), pagesBefore) << "a page was written";
    EXPECT_EQ(Flash(start, bytes.size()), before);
    if (run.result == TJobResult::kOtherUnit) {
      EXPECT_EQ(chan->ResultMessage(), "Another unit - nothing written...");
      EXPECT_EQ(chan->ResultDetail(), "another unit answered: checks were made for " + DescribeUnit(checked) +
                                          "; connect again");
      EXPECT_FALSE(SameUnit(IdentityOf(chan->HeadSnapshot()), IdentityOf(checked))) << "the new unit's head is shown";
    } else {
      // A restart the host saw ends the job before its head read could compare.
      EXPECT_EQ(std::string(chan->ResultMessage()).rfind("Unit restarted - ", 0), 0u) << chan->ResultMessage();
    }
  }
}

// A head read fills every field afresh: a unit that reports no fuses (the
// basic command set) shows none of the fuse bits the unit before it left in
// the head, as the processor-type field did after a swap of units.
TEST_F(UnitRestart, AHeadReadKeepsNothingOfTheUnitBefore) {
  Start("m32-basic");
  ASSERT_EQ(Run([](CZEKchan& ch) { return ch.PostReadHead(); }), TJobResult::kDone);
  // The test runs the worker's passes itself, so it may touch the worker's head.
  JobOf(*chan).Head().fuseBytes[0] = 0xE6;
  JobOf(*chan).Head().fuseBytes[1] = 0xFC;
  ASSERT_EQ(Run([](CZEKchan& ch) { return ch.PostReadHead(); }), TJobResult::kDone);
  const TDeviceHead fresh = chan->HeadSnapshot();
  EXPECT_EQ(fresh.fusesRead, 0);
  EXPECT_EQ(fresh.fuseBytes[0], 0);
  EXPECT_EQ(fresh.fuseBytes[1], 0);
}

// The adapter is pulled: every read on the port fails at once. The job ends
// with its step's text and the reason, the worker ends by itself, and the
// port closes without "Deathlock" - even with read waits of a minute, which
// the job would otherwise wait out on every exchange.
TEST_F(UnitRestart, APulledAdapterEndsTheJobAndTheWorkerWithoutWaiting) {
  TLinkTiming slow;
  slow.readWaitMs = 60000;
  for (const TJobKind kind : {TJobKind::kUpload, TJobKind::kDownload, TJobKind::kHeadRead}) {
    SCOPED_TRACE(KindName(kind));
    Start("m328", slow);
    ASSERT_EQ(Run([](CZEKchan& ch) { return ch.PostReadHead(); }), TJobResult::kDone);
    uint32_t start = 0;
    std::vector<uint8_t> bytes;
    const fs::path firmware = Firmware(start, bytes);
    const fs::path out = dir / "pulled.hex";
    unit->With([](CUnitEngine& e) {
      e.Faults().restart = TRestartFault{};
      return 0;
    });
    unit->UnplugAfterFrames(kind == TJobKind::kHeadRead ? 4 : 12);
    const uint64_t before = unit->NowUs();
    const TJobRun run = Run([&](CZEKchan& ch) {
      if (kind == TJobKind::kUpload) return ch.PostUpload(firmware, nullptr);
      if (kind == TJobKind::kDownload) return ch.PostDownload(out);
      return ch.PostReadHead();
    });
    ASSERT_FALSE(run.timedOut);
    EXPECT_LT(unit->NowUs() - before, 60000000u) << "a read waited for a byte from a pulled adapter";
    EXPECT_NE(run.result, TJobResult::kDone);
    EXPECT_TRUE(chan->PortLost());
    EXPECT_EQ(chan->ResultDetail(), "COM port dismounted");
    EXPECT_NE(std::string(chan->ResultMessage()), "");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(chan->Connected(), 0);
    EXPECT_EQ(chan->ClosePort(), 0) << chan->ResultMessage();
  }
}

// The unit stops answering while the link is idle, and a job is posted while
// the idle check that finds it out runs: that job is broken off with its own
// texts. Left pending, it would wait for a link that does not come back.
TEST_F(UnitRestart, AJobPostedDuringAFailingIdleCheckIsBrokenOff) {
  // Shared with the pause function, which outlives this body: the channel
  // still pauses while the fixture closes it.
  const auto armedFlag = std::make_shared<bool>(false);
  bool& armed = *armedFlag;
  Start("m328", TLinkTiming{}, [this, armedFlag](int) {
    if (!*armedFlag) return;
    *armedFlag = false;
    EXPECT_EQ(chan->PostReadHead(), TPostResult::kDone);
  });
  ASSERT_EQ(Run([](CZEKchan& ch) { return ch.PostReadHead(); }), TJobResult::kDone);
  unit->With([](CUnitEngine& e) {
    e.Faults().silentAfterMs = 0;
    return 0;
  });
  armed = true;
  for (int i = 0; i < 10 && chan->Connected(); ++i) chan->WorkerPass();
  ASSERT_FALSE(armed) << "no idle check paused";
  EXPECT_EQ(chan->Connected(), 0);
  EXPECT_EQ(chan->JobPending(), 0) << "the job waits for a link that is gone";
  EXPECT_EQ(chan->JobResult(), TJobResult::kBrokenOff);
  EXPECT_EQ(chan->ResultDetail(), "Running process broken");
}

}  // namespace
