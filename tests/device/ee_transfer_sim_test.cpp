// EE transfers and the single-byte jobs against the simulated unit: the TWI
// EEPROM of AVR units driven register by register, the EEPROM that SH-2 and
// SAM C21 bootloaders serve in blocks, and what a transfer refuses.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "device/ee_transfer.h"
#include "device/head_read.h"
#include "flow_unit.h"
#include "sim_channel_fixture.h"
#include "tests/support/session_access.h"

namespace fs = std::filesystem;

namespace {

// Returns directEe when direct is set and serialEe otherwise; the cases pass true for the SH-2 and
// SAM C21 presets and false for m328.
std::vector<uint8_t>& UnitEe(CUnitEngine& e, bool direct) { return direct ? e.Image().directEe : e.Image().serialEe; }

// Copies n bytes from address while holding the unit through With; callers keep address + n inside
// the EEPROM.
std::vector<uint8_t> EeBytes(TFlowUnit& u, bool direct, int address, int n) {
  return u.With([&](CUnitEngine& e) {
    const auto& ee = UnitEe(e, direct);
    return std::vector<uint8_t>(ee.begin() + address, ee.begin() + address + n);
  });
}

// Replaces the whole EEPROM with a Pattern of the same length, so every address holds a known
// byte.
void FillEe(TFlowUnit& u, bool direct, int seed) {
  u.With([&](CUnitEngine& e) {
    const std::vector<uint8_t> p = Pattern(static_cast<int>(UnitEe(e, direct).size()), seed);
    UnitEe(e, direct) = p;
  });
}

// Gives the number of frames of this command that the unit has taken so far; tests take the
// difference around a step.
int Sent(TFlowUnit& u, int command) { return u.Stats().commands[command]; }

struct TWayCase {
  const char* preset;
  bool direct;
  int writeRequests;  // ST exchanges of a 100-byte write from 0x3F0
};

TEST(EeTransfer, HundredBytesFrom3F0GoInThreePiecesBothWays) {
  // TWI: port and bit rate, then per bus transaction 7 stores of start and
  // address and one stop, and two stores per byte.
  for (const TWayCase& c : {TWayCase{"m328", false, 2 + 3 * 8 + 2 * 100}, TWayCase{"sh7047", true, 3},
                            TWayCase{"samc21", true, 3}}) {
    SCOPED_TRACE(c.preset);
    TFlowUnit u(c.preset);
    ASSERT_TRUE(u.Connect());
    u.FillHead();
    // These are the bytes just outside the range, 0x3F0 - 1 = 0x3EF and 0x3F0 + 100 = 0x454, and
    // the write must leave both unchanged.
    const std::vector<uint8_t> around = {EeBytes(u, c.direct, 0x3EF, 1)[0], EeBytes(u, c.direct, 0x454, 1)[0]};
    const std::vector<uint8_t> data = Pattern(100, 9);
    std::copy(data.begin(), data.end(), JobOf(u.chan).EeBuffer());
    // Sets the job's range that WriteEe and ReadEe work on; the data itself comes from the job's
    // EE buffer.
    TakeRange(JobOf(u.chan), 0x3F0, 100);
    const int stores = Sent(u, ST);
    ASSERT_EQ(WriteEe(JobOf(u.chan)), TEeResult::kDone) << SessionOf(u.chan).Trace();
    EXPECT_EQ(Sent(u, ST) - stores, c.writeRequests);
    EXPECT_EQ(EeBytes(u, c.direct, 0x3F0, 100), data);
    EXPECT_EQ((std::vector<uint8_t>{EeBytes(u, c.direct, 0x3EF, 1)[0], EeBytes(u, c.direct, 0x454, 1)[0]}), around);

    // Clearing the buffer first means the read has to put every byte back for the comparison to
    // pass.
    std::memset(JobOf(u.chan).EeBuffer(), 0, 100);
    ASSERT_EQ(ReadEe(JobOf(u.chan)), TEeResult::kDone) << SessionOf(u.chan).Trace();
    EXPECT_EQ(std::vector<uint8_t>(JobOf(u.chan).EeBuffer(), JobOf(u.chan).EeBuffer() + 100), data);
    // The expected value differs by way, because one way moves single bytes and the other moves
    // blocks.
    EXPECT_EQ(SessionOf(u.chan).PhaseProgress(), c.direct ? 96 : 99) << "index of the last byte or block moved";
  }
}

TEST(EeTransfer, DirectReadOfSeventyBytesTakesThreeRequests) {
  TFlowUnit u("sh7047");
  ASSERT_TRUE(u.Connect());
  u.FillHead();
  // Fills the EEPROM with a known pattern so the bytes read can be compared with the unit.
  FillEe(u, true, 4);
  TakeRange(JobOf(u.chan), 0x1234, 70);
  const int loads = Sent(u, LD);
  ASSERT_EQ(ReadEe(JobOf(u.chan)), TEeResult::kDone) << SessionOf(u.chan).Trace();
  // On this preset, 70 bytes take three LD requests.
  EXPECT_EQ(Sent(u, LD) - loads, 3);
  EXPECT_EQ(std::vector<uint8_t>(JobOf(u.chan).EeBuffer(), JobOf(u.chan).EeBuffer() + 70),
            EeBytes(u, true, 0x1234, 70));
}

TEST(EeTransfer, RangesAreKeptInsideTheEepromAndTheBuffer) {
  struct TCase {
    const char* preset;
    int start, length;
    TEeResult result;
    int lengthAfter;
  };
  constexpr TEeResult kDone = TEeResult::kDone;
  constexpr TEeResult kRefused = TEeResult::kNotPossible;
  // The first two cases are cut at the EEPROM's end, since 0x3FF0 + 16 = 0x4000 on m328 and 0x7FC0
  // + 64 = 0x8000 on sh7047. Zero or negative lengths, and starts at or past the end or below
  // zero, are refused and keep the length as given.
  for (const TCase& c : {TCase{"m328", 0x3FF0, 100, kDone, 16}, TCase{"sh7047", 0x7FC0, 1000, kDone, 64},
                         TCase{"m328", 0x100, 0, kRefused, 0}, TCase{"sh7047", 0x100, -5, kRefused, -5},
                         TCase{"m328", 0x4000, 1, kRefused, 1}, TCase{"sh7047", -1, 10, kRefused, 10}}) {
    SCOPED_TRACE(::testing::Message() << c.preset << " " << c.start << " " << c.length);
    TFlowUnit u(c.preset);
    ASSERT_TRUE(u.Connect());
    u.FillHead();
    TakeRange(JobOf(u.chan), c.start, c.length);
    const int frames = u.Stats().frames;
    EXPECT_EQ(ReadEe(JobOf(u.chan)), c.result) << SessionOf(u.chan).Trace();
    EXPECT_EQ(JobOf(u.chan).JobRange().length, c.lengthAfter);
    if (c.result != kDone) {
      // A refused range costs no frame on the line, and its trace opens with the '<' of a refusal
      // note.
      EXPECT_EQ(u.Stats().frames, frames) << "nothing sent";
      EXPECT_EQ(SessionOf(u.chan).Trace()[0], '<');
    }
  }
}

TEST(EeTransfer, UnitsWithoutTransferOrWithoutTwiRegistersAreRefusedUntouched) {
  {
    TFlowUnit u("dspic4011");  // LD/ST only
    ASSERT_TRUE(u.Connect());
    u.FillHead();
    // A nonzero length makes sure the refusal comes from the unit and not from an empty range.
    JobOf(u.chan).CutJobLength(16);
    EXPECT_EQ(ReadEe(JobOf(u.chan)), TEeResult::kNotPossible);
    EXPECT_EQ(WriteEe(JobOf(u.chan)), TEeResult::kNotPossible);
  }
  TFlowUnit u("m328");
  ASSERT_TRUE(u.Connect());
  u.FillHead();
  // Changing only the head's processor code makes the refusal come from having no register row,
  // while the unit stays a TWI one.
  JobOf(u.chan).Head().procCode = 0x03;  // a TWI key on a processor with no register row
  JobOf(u.chan).CutJobLength(16);
  const int frames = u.Stats().frames;
  EXPECT_EQ(WriteEe(JobOf(u.chan)), TEeResult::kNoTwiRegisters);
  EXPECT_STREQ(SessionOf(u.chan).Trace(), "<EE refused: no TWI registers known for processor 0x03>");
  EXPECT_EQ(ReadEe(JobOf(u.chan)), TEeResult::kNoTwiRegisters);
  // Neither refusal puts a frame on the line.
  EXPECT_EQ(u.Stats().frames, frames);
}

TEST(EeTransfer, StopRequestEndsTheTwiTransferWithTheStopCondition) {
  TFlowUnit u("m328");
  ASSERT_TRUE(u.Connect());
  u.FillHead();
  JobOf(u.chan).CutJobLength(64);
  // Stop is requested before the write starts, so the transfer opens the bus, closes it with the
  // stop condition, moves no data and still reports done.
  u.chan.Exchange().RequestStop();
  const int stores = Sent(u, ST);
  EXPECT_EQ(WriteEe(JobOf(u.chan)), TEeResult::kDone);
  // Port, bit rate, start and address (7), then the stop condition.
  EXPECT_EQ(Sent(u, ST) - stores, 2 + 7 + 1);
}

// ---- through the jobs ----

struct EeJobs : ::testing::Test {
  void SetUp() override {
    // Each test gets a folder named by process and test, so runs and tests do not share files;
    // RIZAVAZI_HOME points at it while the test runs, and TearDown unsets it and deletes the
    // folder.
    dir = fs::temp_directory_path() / ("ee_jobs_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "TESTBL");
    setenv("RIZAVAZI_HOME", dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("RIZAVAZI_HOME");
    fs::remove_all(dir);
  }
  fs::path dir;
};

// Returns the file's bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(EeJobs, BinFilesGoToTheEepromAndComeBack) {
  for (const TWayCase& c : {TWayCase{"m328", false, 0}, TWayCase{"sh7047", true, 0}}) {
    SCOPED_TRACE(c.preset);
    TSimChannel sim(c.preset);
    ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone);
    const std::vector<uint8_t> data = Pattern(300, 6);
    const fs::path in = dir / "in.bin", out = dir / "out.bin";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 300);
    // The job asks for 512 bytes from 0x1F0, but the file holds 300, so the range is cut to the
    // file's length.
    ASSERT_EQ(sim.RunJob([&](CZEKchan& ch) { return ch.PostEEWrite(0x1F0, 512, in); }), TJobResult::kDone)
        << sim.chan.ResultMessage() << " / " << sim.chan.ResultDetail();
    EXPECT_EQ(JobOf(sim.chan).JobRange().length, 300) << "the file's length";
    // Reads the unit's memory directly to see that the job put the file's bytes at 0x1F0.
    const std::vector<uint8_t> ee = sim.unit.With([&](CUnitEngine& e) {
      const auto& m = c.direct ? e.Image().directEe : e.Image().serialEe;
      return std::vector<uint8_t>(m.begin() + 0x1F0, m.begin() + 0x1F0 + 300);
    });
    EXPECT_EQ(ee, data);
    ASSERT_EQ(sim.RunJob([&](CZEKchan& ch) { return ch.PostEERead(0x1F0, 300, out); }), TJobResult::kDone)
        << sim.chan.ResultMessage();
    EXPECT_EQ(ReadFile(out), data);
  }
}

TEST_F(EeJobs, TwiUnitWithoutRegistersFailsWithTheReason) {
  TSimChannel sim("m328", [](CUnitEngine& e) {
    // The boot head is written again so the changed processor code is what the head read reports.
    e.Image().id.procCode = 0x03;  // known key, processor without TWI registers
    e.Image().WriteBootHead();
  });
  ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone) << sim.chan.ResultMessage();
  const fs::path out = dir / "out.bin";
  EXPECT_EQ(sim.RunJob([&](CZEKchan& ch) { return ch.PostEERead(0, 16, out); }), TJobResult::kStepFailed);
  EXPECT_EQ(sim.chan.ResultMessage(), "Downloading EE - comunication failed...");
  EXPECT_NE(std::strstr(sim.chan.ResultDetail().c_str(), "no TWI registers"), nullptr) << sim.chan.ResultDetail();
  // A failed download leaves no output file behind.
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(EeJobs, LoadStoreAndDirectWriteOutsideAndInsideTheProtectedWindow) {
  TSimChannel sim("m328");
  ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone);
  // A single-byte store and load make a round trip through the unit's data space at 0x160.
  EXPECT_EQ(sim.chan.PostStore(0x0160, 0x5A), TPostResult::kDone);
  EXPECT_EQ(sim.unit.With([](CUnitEngine& e) { return e.Image().dataSpace[0x160]; }), 0x5A);
  int value = -1;
  EXPECT_EQ(sim.chan.PostLoad(0x0160, value), TPostResult::kDone);
  EXPECT_EQ(value, 0x5A);

  const std::vector<uint8_t> bytes = Pattern(40, 8);
  const uint32_t outside = 0x2010;
  // Address 0x2010 lies outside the protected window, so all 40 bytes land in flash.
  EXPECT_EQ(sim.chan.PostDirectWrite(static_cast<int>(outside), bytes.data(), 40), TPostResult::kDone);
  EXPECT_EQ(sim.Flash(outside, 40), bytes);
  const uint32_t inside = JobOf(sim.chan).Head().protectLow;
  // The snapshot starts 16 bytes below protectLow. The 40-byte write starting there runs into the
  // window, so it is skipped whole, including its first 16 bytes, while still reporting done.
  const std::vector<uint8_t> boot = sim.Flash(inside - 16, 64);
  EXPECT_EQ(sim.chan.PostDirectWrite(static_cast<int>(inside - 16), bytes.data(), 40), TPostResult::kDone)
      << "refused quietly";
  EXPECT_EQ(sim.Flash(inside - 16, 64), boot);
}

}  // namespace
