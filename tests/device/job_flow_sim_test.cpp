// The upload, download and EE jobs end to end: the worker runs the job engine
// with the device operations against a simulated unit on a virtual line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "device/head_read.h"
#include "device/hw_table.h"
#include "image/hex_file.h"
#include "instant_channel_fixture.h"
#include "sim_channel_fixture.h"
#include "station_home.h"
#include "tests/support/session_access.h"

namespace fs = std::filesystem;

namespace {

// Each test here writes its HEX files into `dir` through WriteHex and builds its own simulated
// channel, so the cases in a loop share nothing but the file names.
struct JobFlow : StationHomeTest {
  JobFlow() : StationHomeTest("job_flow_") {}

  // A HEX file of `size` bytes holding the blocks given.
  fs::path WriteHex(const char* name, uint32_t size, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& blocks) {
    // The file spans `size` bytes and every block is copied straight into its buffer at its
    // address, so each block must end at or before `size`.
    THexFile file(size);
    for (const auto& [address, bytes] : blocks) std::copy(bytes.begin(), bytes.end(), file.data.get() + address);
    const fs::path path = dir / name;
    // EXPECT rather than ASSERT lets the helper still return the path; a failed store then also
    // shows as a failing job or load later in the test.
    EXPECT_EQ(file.StoreHex(path), 0) << file.errorText;
    return path;
  }

};

// The byte at i is seed*29 + i*5 + i/128, kept to its low 8 bits. For seed 1, bytes 0, 1 and 128
// are 29, 34 and 158. The i/128 term makes bytes 256 apart differ by 2, so a page copied to the
// wrong place shows up.
std::vector<uint8_t> Bytes(int n, int seed) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 29 + i * 5 + (i >> 7));
  return v;
}

// Posts an upload of `file` with no second argument and waits up to `limitMs` of wall time for the
// job to end.
TJobRun Upload(TSimChannel& sim, const fs::path& file, int limitMs = 30000) {
  return sim.RunJob([&](CZEKchan& c) { return c.PostUpload(file, nullptr); }, limitMs);
}

// Reads kTableSize bytes of the unit's HW table from its image, not over the line, so the check
// sees what the unit holds.
std::vector<uint8_t> UnitTable(TSimChannel& sim) {
  return sim.unit.With([](CUnitEngine& e) {
    std::vector<uint8_t> t(kTableSize);
    e.Image().ReadTable(t.data());
    return t;
  });
}

// The unit's application area equals the file, except bytes the unit keeps.
int DifferencesFromFile(TSimChannel& sim, const fs::path& file) {
  // The head comes from the job, so a head read must have run first. A file that does not load
  // gives -1, which no caller takes for zero differences.
  const TDeviceHead& h = JobOf(sim.chan).Head();
  THexFile expected(static_cast<uint32_t>(h.imageLimit));
  if (expected.LoadHex(file) != 0) return -1;
  const std::vector<uint8_t> flash = sim.Flash(0, h.imageLimit);
  int differing = 0;
  // On SAMC units the comparison starts at 0xC000, where these tests place the application; lower
  // bytes are not compared.
  for (int a = h.family == FAMILY_SAMC ? 0xC000 : 0; a < h.imageLimit; ++a) {
    // dsPIC and SH-2 units keep their own first 8 bytes, so a file's bytes there never reach the
    // flash.
    if ((h.family == FAMILY_DSPIC || h.family == FAMILY_SH2) && a < 8) continue;
    // An SH-2 also keeps 0xF54 to 0xFFF, the area its HW table and note lie in, and everything
    // from bootStart up.
    if (h.family == FAMILY_SH2 && ((a >= 0xF54 && a < 0x1000) || a >= h.bootStart)) continue;
    if (flash[static_cast<size_t>(a)] != expected.data[static_cast<size_t>(a)]) ++differing;
  }
  return differing;
}

TEST_F(JobFlow, UploadJobProgramsEveryFamily) {
  for (const char* preset : {"m328", "m128", "m32-basic", "dspic4011", "sh7047", "samc21"}) {
    SCOPED_TRACE(preset);
    TSimChannel sim(preset);
    ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone) << sim.chan.ResultMessage();
    const uint32_t start = JobOf(sim.chan).Head().family == FAMILY_SAMC ? 0xC000 : 0;
    const fs::path file = WriteHex("231104C_test.hex", static_cast<uint32_t>(JobOf(sim.chan).Head().imageLimit),
                                   {{start, Bytes(700, 1)}, {start + 0x600, Bytes(300, 2)}});
    // 128 bytes: the 9 characters of "job note!" followed by zeros. Only the 9 text bytes are
    // checked below.
    uint8_t note[128];
    for (int i = 0; i < 128; ++i) note[i] = static_cast<uint8_t>(i < 9 ? "job note!"[i] : 0);
    sim.chan.SetNoteToWrite(note);
    ASSERT_EQ(Upload(sim, file), TJobResult::kDone) << sim.chan.ResultMessage() << " / " << sim.chan.ResultDetail();
    EXPECT_EQ(DifferencesFromFile(sim, file), 0);
    const std::vector<uint8_t> t = UnitTable(sim);
    EXPECT_EQ(t[HWT_RUN_MARK], RUN_MARK_STABLE);
    EXPECT_EQ(std::vector<uint8_t>(t.begin() + 30, t.begin() + 34), (std::vector<uint8_t>{'C', 4, 11, 23}));
    // A dsPIC unit's note is not looked for in flash at noteAddress, so only the other families
    // are checked there.
    if (JobOf(sim.chan).Head().family != FAMILY_DSPIC) {
      EXPECT_EQ(sim.Flash(static_cast<uint32_t>(JobOf(sim.chan).Head().noteAddress), 9),
                std::vector<uint8_t>(note, note + 9));
    }
    // A second head read of the programmed unit must report its firmware as correct, not only the
    // job as done.
    ASSERT_EQ(sim.ReadHead(), TJobResult::kDone) << "the programmed unit reads back as correct";
    EXPECT_EQ(JobOf(sim.chan).Head().firmwareState, FIRMWARE_CORRECT);
  }
}

TEST_F(JobFlow, UploadNeverErasesOrWritesTheBootloader) {
  // The unit refuses every erase or write into its bootloader area, which
  // fails the job; the SH-2 image reaches over that area and here even holds
  // data there (as a file downloaded from a unit does), the download reads it.
  for (const char* preset : {"m328", "m128", "m32-basic", "dspic4011", "sh7047", "samc21"}) {
    SCOPED_TRACE(preset);
    TUnitConfig config = TSimChannel::Config(preset);
    // With guardBoot set, any erase or write that reaches the bootloader area fails the job, so
    // kDone below already shows the upload kept out of it.
    config.guardBoot = true;
    TSimChannel sim(config);
    ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone) << sim.chan.ResultMessage();
    const TDeviceHead& h = JobOf(sim.chan).Head();
    const uint32_t start = h.family == FAMILY_SAMC ? 0xC000 : 0;
    const uint32_t limit = static_cast<uint32_t>(h.imageLimit);
    // The second block fills the last 40 bytes of the image, so pages right up to imageLimit are
    // written.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> blocks = {{start, Bytes(700, 3)}, {limit - 40, Bytes(40, 4)}};
    if (h.family == FAMILY_SH2) blocks.push_back({static_cast<uint32_t>(h.bootStart), Bytes(600, 5)});
    const fs::path file = WriteHex("231104C_guard.hex", limit, blocks);
    // The first 256 bytes of the boot area are taken before the upload and must match after it.
    const std::vector<uint8_t> bootBefore = sim.Flash(static_cast<uint32_t>(h.bootStart), 256);
    ASSERT_EQ(Upload(sim, file), TJobResult::kDone) << sim.chan.ResultMessage() << " / " << sim.chan.ResultDetail();
    EXPECT_EQ(sim.unit.With([](CUnitEngine& e) { return e.Stats().bootWrites; }), 0);
    EXPECT_EQ(sim.Flash(static_cast<uint32_t>(h.bootStart), 256), bootBefore);
    EXPECT_EQ(DifferencesFromFile(sim, file), 0);
  }
}

TEST_F(JobFlow, BasicUnitRewritesOnceAfterAMismatchAndGivesUpAfterTheSecond) {
  struct TCase {
    int failures;
    TJobResult result;
    const char* message;
  };
  // One failure of the weak cell is mended by a single rewrite; two failures end the step with the
  // "repeatly" message and an empty detail.
  for (const TCase& c : {TCase{1, TJobResult::kDone, ""},
                         TCase{2, TJobResult::kStepFailed, "Verifying - doesn't match (repeatly), UNFINISHED..."}}) {
    SCOPED_TRACE(c.failures);
    TUnitConfig config = TSimChannel::Config("m32-basic");
    config.faults.weakCellAddress = 0x123;
    config.faults.weakCellFailures = c.failures;
    TSimChannel sim(config);
    ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone);
    const fs::path file = WriteHex("231104C_test.hex", 0x400, {{0, Bytes(0x400, 3)}});
    EXPECT_EQ(Upload(sim, file), c.result);
    EXPECT_EQ(sim.chan.ResultMessage(), c.message);
    EXPECT_EQ(sim.chan.ResultDetail(), "");
    // A finished upload leaves the run mark stable; one given up leaves it at 0xFF.
    EXPECT_EQ(UnitTable(sim)[HWT_RUN_MARK], c.result == TJobResult::kDone ? RUN_MARK_STABLE : 0xFF);
    if (c.result == TJobResult::kDone) {
      EXPECT_EQ(DifferencesFromFile(sim, file), 0);
    }
  }
}

TEST_F(JobFlow, SkipVerifyReadsNothingBack) {
  TUnitConfig config = TSimChannel::Config("m32-basic");
  config.faults.weakCellAddress = 0x123;
  TSimChannel sim(config);
  ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone);
  const fs::path file = WriteHex("231104C_test.hex", 0x400, {{0, Bytes(0x400, 3)}});
  sim.chan.SetSkipVerify(true);
  ASSERT_EQ(Upload(sim, file), TJobResult::kDone) << sim.chan.ResultMessage();
  // The weak cell at 0x123 still reads 0xFF, yet the job is done and the run mark is stable, which
  // only holds if no page was read back.
  EXPECT_EQ(sim.Flash(0x123, 1)[0], 0xFF) << "the weak cell went unnoticed: no read-back";
  EXPECT_EQ(UnitTable(sim)[HWT_RUN_MARK], RUN_MARK_STABLE);
}

TEST_F(JobFlow, UploadUnderLineFaultsSucceedsCorrectlyOrSaysUnfinished) {
  struct TCase {
    uint64_t seed;
    double drop, corrupt;
    int missEvery;
  };
  // Faults start after the head read and the HEX load, so that every run
  // reaches the unit's pages; the last case is heavy enough to break through
  // the retries.
  int succeeded = 0, unfinished = 0;
  // Seeds 11 to 13 give rare drops, corruptions and a miss every 250 frames; seed 21 corrupts 2%
  // of bytes with no drops.
  for (const TCase& c : {TCase{11, 0.0003, 0.001, 250}, TCase{12, 0.0003, 0.001, 250}, TCase{13, 0.0003, 0.001, 250},
                         TCase{21, 0, 0.02, 0}}) {
    SCOPED_TRACE(c.seed);
    TSimChannel sim("m328", ShortLinkTiming());
    ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone);
    const fs::path file = WriteHex("231104C_test.hex", static_cast<uint32_t>(JobOf(sim.chan).Head().imageLimit),
                                   {{0, Bytes(1500, static_cast<int>(c.seed))}});
    ASSERT_EQ(sim.chan.PostUpload(file, nullptr), TPostResult::kDone);
    // WaitFor also returns once the job has ended, so a job that ends before phase 4 does not fail
    // the wait; that run then simply meets no faults.
    ASSERT_TRUE(WaitFor([&] { return sim.chan.JobPhase() >= 4 || !sim.chan.JobPending(); }, 20000));
    sim.unit.With([&](CUnitEngine& e) {
      TFaultPlan& f = e.Faults();
      f.seed = c.seed;
      f.dropRate = c.drop;
      f.corruptRate = c.corrupt;
      f.missEvery = c.missEvery;
    });
    ASSERT_TRUE(WaitFor([&] { return sim.chan.JobPending() == 0; }, 120000));
    sim.unit.With([](CUnitEngine& e) { e.Faults() = TFaultPlan{}; });
    const TJobResult r = sim.chan.JobResult();
    if (r == TJobResult::kDone) {
      ++succeeded;
      EXPECT_EQ(DifferencesFromFile(sim, file), 0);
      EXPECT_EQ(UnitTable(sim)[HWT_RUN_MARK], RUN_MARK_STABLE);
    } else {
      ++unfinished;
      EXPECT_EQ(r, TJobResult::kStepFailed);
      EXPECT_NE(std::strstr(sim.chan.ResultMessage().c_str(), "UNFINISHED"), nullptr) << sim.chan.ResultMessage();
    }
  }
  // The set of cases must include both outcomes; a run where all succeed or all fail fails here.
  EXPECT_GT(succeeded, 0) << "the retries carry an upload through rare faults";
  EXPECT_GT(unfinished, 0) << "heavy faults end in a visible failure";
}

TEST_F(JobFlow, PulledCableMidUploadFailsWithTheRunMarkCleared) {
  TSimChannel sim("m328", ShortLinkTiming());
  ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone);
  const fs::path file =
      WriteHex("231104C_test.hex", static_cast<uint32_t>(JobOf(sim.chan).Head().imageLimit), {{0, Bytes(0x3000, 4)}});
  ASSERT_EQ(sim.chan.PostUpload(file, nullptr), TPostResult::kDone);
  // The cable is pulled once phase 7 has made more than 200 progress, so part of the upload is
  // already on the unit.
  ASSERT_TRUE(WaitFor([&] { return sim.chan.JobPhase() == 7 && sim.chan.PhaseProgress() > 200; },
                                   20000));
  // silentAfterMs = 0 makes the unit stop answering at once, so every later read wait runs out.
  sim.unit.With([](CUnitEngine& e) { e.Faults().silentAfterMs = 0; });
  ASSERT_TRUE(WaitFor([&] { return sim.chan.JobPending() == 0; }, 30000));
  EXPECT_EQ(sim.chan.JobResult(), TJobResult::kStepFailed);
  EXPECT_EQ(sim.chan.ResultMessage(), "Uploading - comunication failed, UNFINISHED...");
  // A non-empty detail holds the protocol trace of the exchange that failed.
  EXPECT_NE(sim.chan.ResultDetail()[0], '\0') << "the protocol trace of the failed exchange";
  EXPECT_EQ(UnitTable(sim)[HWT_RUN_MARK], 0xFF);
}

// The progress the window draws, looked at each time the unit has heard a
// request (on the virtual clock, at the same points in every run): mid-upload
// the step runs up to 1000 within a total below 1000; during the finish the
// total is complete and the step stands at its start.
TEST_F(JobFlow, ProgressMidUploadAndDuringFinishBoot) {
  // Default COM and a default-built TLinkTiming; the virtual clock keeps the waits from costing
  // wall time.
  TInstantChannel sim(TInstantChannel::Config("m328"), nullptr, TInstantChannel::kDefaultCom, TLinkTiming{});
  ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone);
  const fs::path file =
      WriteHex("231104C_test.hex", static_cast<uint32_t>(JobOf(sim.chan).Head().imageLimit), {{0, Bytes(0x800, 5)}});
  struct TSample {
    int phase, progress, total, step;
  };
  std::mutex mutex;
  std::vector<TSample> samples;
  // The observer runs on the worker's thread, where the unit runs, so `samples` is shared with the
  // test thread and guarded by the mutex. A sample whose GetProgress returns non-zero is dropped.
  sim.unit.SetFrameObserver([&] {
    TSample s{sim.chan.JobPhase(), sim.chan.PhaseProgress(), 0, 0};
    if (sim.chan.GetProgress(s.total, s.step) != 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    samples.push_back(s);
  });
  const TJobRun run = sim.RunJob([&](CZEKchan& c) { return c.PostUpload(file, nullptr); });
  // Cleared before `samples` is read, so no later frame reaches the observer while the results are
  // checked.
  sim.unit.SetFrameObserver(nullptr);
  ASSERT_EQ(run, TJobResult::kDone) << sim.chan.ResultMessage();

  std::lock_guard<std::mutex> lock(mutex);
  int uploadSamples = 0, finishSamples = 0;
  for (const TSample& s : samples) {
    // Samples at progress 0 are left out, as the step's counter stands at its start there.
    if (s.phase == PHASE_UPLOADING && s.progress > 0) {
      ++uploadSamples;
      EXPECT_GT(s.total, 0);
      EXPECT_LT(s.total, 1000);
      EXPECT_GT(s.step, 0);
      EXPECT_LE(s.step, 1000);
    }
    if (s.phase == PHASE_FINISH_BOOT) {
      ++finishSamples;
      EXPECT_EQ(s.total, 1000);
      EXPECT_EQ(s.step, 0);
    }
  }
  EXPECT_GT(uploadSamples, 0);
  EXPECT_GT(finishSamples, 0);
}

TEST_F(JobFlow, DownloadJobStoresTheApplicationArea) {
  for (const char* preset : {"m328", "sh7047"}) {
    SCOPED_TRACE(preset);
    TSimChannel sim(preset);
    ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone);
    const fs::path file = dir / "down.hex";
    ASSERT_EQ(sim.RunJob([&](CZEKchan& c) { return c.PostDownload(file); }), TJobResult::kDone)
        << sim.chan.ResultMessage();
    const int limit = JobOf(sim.chan).Head().imageLimit;
    THexFile stored(static_cast<uint32_t>(limit));
    ASSERT_EQ(stored.LoadHex(file), 0) << stored.errorText;
    std::vector<uint8_t> expected = sim.Flash(0, limit);
    // An SH-2 download puts the application's reset vector, kept in the table words at 0xFD4, in
    // place of bytes 0 to 7, and blanks 0xFBC to 0xFFF.
    if (JobOf(sim.chan).Head().family == FAMILY_SH2) {
      // The application's reset vector from the table words, and no table.
      std::copy_n(expected.begin() + 0xFD4, 8, expected.begin());
      std::fill(expected.begin() + 0xFBC, expected.begin() + 0x1000, 0xFF);
      // The unit's own byte 0 must differ from the expected one, or the substitution above would
      // be tested by nothing.
      EXPECT_NE(expected[0], sim.Flash(0, 1)[0]);
    }
    EXPECT_EQ(std::vector<uint8_t>(stored.data.get(), stored.data.get() + limit), expected);
  }
}

TEST_F(JobFlow, AnUploadedFirmwareDownloadsAsItWasUploaded) {
  // A downloaded file uploads again to a unit that starts it: the families
  // that keep the application's first 8 bytes in the HW table give them back.
  for (const char* preset : {"m328", "dspic4011", "sh7047", "samc21"}) {
    SCOPED_TRACE(preset);
    TSimChannel sim(preset);
    ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone) << sim.chan.ResultMessage();
    const TDeviceHead& h = JobOf(sim.chan).Head();
    const uint32_t start = h.family == FAMILY_SAMC ? 0xC000 : 0;
    const uint32_t limit = static_cast<uint32_t>(h.imageLimit);
    const fs::path uploaded = WriteHex("231104C_round.hex", limit, {{start, Bytes(700, 6)}, {start + 0x600, Bytes(300, 7)}});
    ASSERT_EQ(Upload(sim, uploaded), TJobResult::kDone) << sim.chan.ResultMessage() << " / " << sim.chan.ResultDetail();
    const fs::path downloaded = dir / "round_down.hex";
    ASSERT_EQ(sim.RunJob([&](CZEKchan& c) { return c.PostDownload(downloaded); }), TJobResult::kDone)
        << sim.chan.ResultMessage();
    THexFile want(limit), got(limit);
    ASSERT_EQ(want.LoadHex(uploaded), 0) << want.errorText;
    ASSERT_EQ(got.LoadHex(downloaded), 0) << got.errorText;
    // An SH-2 download reaches over the unit's note and its bootloader, which
    // the uploaded file did not carry.
    const uint32_t end = h.family == FAMILY_SH2 ? static_cast<uint32_t>(h.bootStart) : limit;
    int differing = 0;
    for (uint32_t a = 0; a < end; ++a) {
      // The SH-2 note up to 0x1000 is skipped for the same reason: the unit fills it, not the
      // file.
      if (h.family == FAMILY_SH2 && a >= static_cast<uint32_t>(h.noteAddress) && a < 0x1000) continue;
      // Every differing address is counted, but only the first three are reported, so one bad page
      // does not flood the log.
      if (got.data[a] != want.data[a] && ++differing <= 3) ADD_FAILURE() << "address 0x" << std::hex << a;
    }
    EXPECT_EQ(differing, 0);
  }
}

}  // namespace
