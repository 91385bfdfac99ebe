// The programming phases against the simulated unit of every family, called
// one after the other as the upload and download jobs call them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "device/hw_table.h"
#include "device/programming.h"
#include "flow_unit.h"
#include "tests/support/session_access.h"

namespace {

// 2024-05-17 14:09:07 UTC, a random byte of 0x5A: the table renewed at the
// end of an upload is checked byte by byte.
constexpr std::time_t kFixedNow = 1715954947;
constexpr uint8_t kFixedRandom = 0x5A;

// FinishBoot takes its clock and its random byte from these two functions, the first giving the
// time and the second the byte, so every run renews the table with the same bytes and the tests
// can compare them one by one.
THostSources FixedSources() { return THostSources{[] { return kFixedNow; }, [] { return kFixedRandom; }}; }

}  // namespace

namespace {

namespace fs = std::filesystem;

// A configuration directory whose station file names station 7.
class ProgrammingFlow : public ::testing::Test {
 protected:
  // Each test process gets its own directory under the system temp path, and RIZAVAZI_HOME points
  // the code under test at it. The station file names station 7, which the serial-number test
  // expects as the serial's second byte.
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("rizavazi_flow_" + std::to_string(::getpid()));
    fs::create_directories(home_);
    std::ofstream(home_ / "test_tavrel.txt") << "PC7\n";
    setenv("RIZAVAZI_HOME", home_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

// An image with three pages of data, a page of 0xFF (the unit has data there
// and must lose it), two more pages, then the last 16 bytes of the image.
void PlaceTestImage(TFlowUnit& u) {
  // With a page of 128 bytes, pattern 1 fills start to start+383 and pattern 2 fills start+512 to
  // start+767. Page 3, from start+384, stays 0xFF in the image, so the upload must erase what the
  // unit holds there.
  const uint32_t start = static_cast<uint32_t>(JobOf(u.chan).Image().programStart);
  const int page = JobOf(u.chan).Head().pageSize;
  u.Place(start, Pattern(3 * page, 1));
  u.Place(start + 4 * static_cast<uint32_t>(page), Pattern(2 * page, 2));
  // The last 16 bytes end the image. On an image whose size is not a page multiple they fall in a
  // partial last page, which the upload test checks separately.
  u.Place(JobOf(u.chan).Image().size - 16, Pattern(16, 3));
}

// Addresses that the upload loop does not compare against the image on an SH-2 unit: the first 8
// bytes, and 0xF54 up to 0x1000.
bool InSh2Keep(uint32_t a) { return a < 8 || (a >= 0xF54 && a < 0x1000); }

struct TFamilyCase {
  const char* preset;
  // Only the BASIC preset runs VerifyPages between the upload and the lock.
  bool verify;  // BASIC unit: read back
};

// Runs the phases in the upload job's order (LockBootSign, UploadPages, the optional VerifyPages,
// LockProcessor, FinishBoot) and then checks flash, boot area, table and note on each family.
TEST_F(ProgrammingFlow, UploadLeavesEveryFamilyProgrammedWithTableAndNote) {
  for (const TFamilyCase& c : {TFamilyCase{"m328", false}, TFamilyCase{"m128", false}, TFamilyCase{"m32-basic", true},
                               TFamilyCase{"dspic4011", false}, TFamilyCase{"sh7047", false},
                               TFamilyCase{"samc21", false}}) {
    SCOPED_TRACE(c.preset);
    TFlowUnit u(c.preset);
    ASSERT_TRUE(u.Connect());
    u.FillHead();
    PlaceTestImage(u);
    CLinkSession& chan = u.chan;
    const uint32_t size = JobOf(chan).Image().size;
    const uint32_t page = static_cast<uint32_t>(JobOf(chan).Head().pageSize);
    // lastPage rounds size down to a page boundary and pageEnd is the next one. With size 0x7F10
    // and a page of 128, lastPage is 0x7F00, pageEnd is 0x7F80, and bytes 0x7F10 to 0x7F7F lie
    // beyond the image.
    const uint32_t lastPage = size - size % page;
    const uint32_t pageEnd = lastPage + page;
    const std::vector<uint8_t> vector = u.Flash(0, 8);
    const std::vector<uint8_t> before = u.Table();
    // Each boot page counts 256 bytes here. The copy taken for the later comparison is capped at
    // 4096 bytes, so 32 boot pages (8192 bytes) are compared only over their first 4096.
    const int bootBytes = 256 * JobOf(chan).Head().bootPages;
    const uint32_t bootStart = static_cast<uint32_t>(JobOf(chan).Head().bootStart);
    const std::vector<uint8_t> boot = u.Flash(bootStart, std::min<int>(bootBytes, 4096));
    // The file is never opened in this test. Table bytes 30 to 33 are later expected to hold the
    // name's letter and its three two-digit numbers in reverse order: 240517B gives 'B', 17, 5,
    // 24.
    TakeFirmware(JobOf(chan), TFirmwareSource("/nowhere/240517B_test.hex"));
    uint8_t note[128];
    // The note is 20 letters, 'a' to 't', followed by 108 zero bytes. It is checked at the head's
    // noteAddress on every family except dsPIC.
    for (int i = 0; i < 128; ++i) note[i] = static_cast<uint8_t>(i < 20 ? 'a' + i : 0);
    chan.Exchange().SetNoteToWrite(note);

    ASSERT_EQ(LockBootSign(JobOf(chan)), TOpResult::kDone) << SessionOf(chan).Trace();
    // LockBootSign must have set the run mark to 0xFF before any page is written. Only FinishBoot
    // sets it to RUN_MARK_STABLE again.
    EXPECT_EQ(u.Table()[HWT_RUN_MARK], 0xFF) << "run mark cleared before any page";
    // The bytes after a partial last page; an image that ends on a page
    // boundary (the whole SH-2 flash) has none.
    const std::vector<uint8_t> beyond =
        size % page != 0 ? u.Flash(size, static_cast<int>(pageEnd - size)) : std::vector<uint8_t>();
    ASSERT_EQ(UploadPages(JobOf(chan)), TOpResult::kDone) << SessionOf(chan).Trace();
    if (size % page != 0) {
      // The upload rewrites the whole last page, so it must carry over the unit's own bytes past
      // the image end.
      EXPECT_EQ(u.Flash(size, static_cast<int>(pageEnd - size)), beyond) << "rest of the last page kept";
    }
    if (c.verify) {
      EXPECT_EQ(VerifyPages(JobOf(chan)), TOpResult::kDone) << SessionOf(chan).Trace();
    }
    EXPECT_EQ(LockProcessor(JobOf(chan)), TOpResult::kDone) << SessionOf(chan).Trace();
    ASSERT_EQ(FinishBoot(JobOf(chan), FixedSources()), TOpResult::kDone) << SessionOf(chan).Trace();

    // The comparison covers programStart up to size. On SH-2 it stops at bootStart. Every
    // difference is counted, but only the first three (differing 1 to 3) are reported one by one.
    const std::vector<uint8_t> flash = u.Flash(0, static_cast<int>(size));
    const uint32_t start = static_cast<uint32_t>(JobOf(chan).Image().programStart);
    int differing = 0;
    for (uint32_t a = start; a < size; ++a) {
      if (JobOf(chan).Head().family == FAMILY_SH2 && InSh2Keep(a)) continue;
      if (JobOf(chan).Head().family == FAMILY_DSPIC && a < 8) continue;
      if (a >= bootStart && JobOf(chan).Head().family == FAMILY_SH2) break;  // the bootloader area takes no writes
      if (flash[a] != JobOf(chan).Image().data[a] && ++differing < 4) ADD_FAILURE() << std::hex << "flash at 0x" << a;
    }
    EXPECT_EQ(differing, 0);
    if (JobOf(chan).Head().family == FAMILY_DSPIC || JobOf(chan).Head().family == FAMILY_SH2) {
      // On dsPIC and SH-2 the upload keeps the unit's own first 8 bytes in place of the image's.
      EXPECT_EQ(u.Flash(0, 8), vector) << "the unit's jump into its bootloader";
    }
    EXPECT_EQ(u.Flash(bootStart, static_cast<int>(boot.size())), boot);

    const std::vector<uint8_t> t = u.Table();
    EXPECT_EQ(t[HWT_RUN_MARK], RUN_MARK_STABLE);
    // A serial number that was already valid is kept in table bytes 38 to 45, while the time and
    // the file-name bytes are renewed.
    EXPECT_EQ(std::vector<uint8_t>(t.begin() + 38, t.begin() + 46),
              std::vector<uint8_t>(before.begin() + 38, before.begin() + 46))
        << "valid serial number kept";
    // The time is stored little-endian in bytes 34 to 37. The top byte is cast before the shift,
    // because a promoted int shifted by 24 can overflow into the sign bit.
    const uint32_t when = t[34] | t[35] << 8 | t[36] << 16 | static_cast<uint32_t>(t[37]) << 24;
    EXPECT_EQ(when, static_cast<uint32_t>(kFixedNow));
    EXPECT_EQ(std::vector<uint8_t>(t.begin() + 30, t.begin() + 34), (std::vector<uint8_t>{'B', 17, 5, 24}));
    // On AVR the table mirrors the head: blVersion in byte 0, bootPages in byte 1, hwKey
    // little-endian in bytes 2 and 3, procCode in byte 5, customer in byte 28.
    if (JobOf(chan).Head().family == FAMILY_AVR) {
      EXPECT_EQ(t[0], JobOf(chan).Head().blVersion);
      EXPECT_EQ(t[1], JobOf(chan).Head().bootPages);
      EXPECT_EQ(t[2] | t[3] << 8, JobOf(chan).Head().hwKey);
      EXPECT_EQ(t[5], JobOf(chan).Head().procCode);
      EXPECT_EQ(t[28], JobOf(chan).Head().customer);
      if (JobOf(chan).Head().commandSetLevel != 0) {
        // On a unit with a command-set level above 0, LockProcessor must have programmed fuse bits
        // 5:4 of the second fuse byte to 0.
        EXPECT_EQ(u.With([](CUnitEngine& e) { return e.Image().fuses[1]; }) & 0x30, 0);
      }
    }
    if (JobOf(chan).Head().family == FAMILY_DSPIC || JobOf(chan).Head().family == FAMILY_SH2) {
      // The table words keep the image's first 8 bytes, the ones that the vector at address 0
      // replaced.
      EXPECT_EQ(u.Flash(static_cast<uint32_t>(JobOf(chan).Head().tableAddress), 8),
                std::vector<uint8_t>(JobOf(chan).Image().data.get(), JobOf(chan).Image().data.get() + 8))
          << "the application's own first 8 bytes kept in the table words";
    }
    if (JobOf(chan).Head().family != FAMILY_DSPIC) {
      EXPECT_EQ(u.Flash(static_cast<uint32_t>(JobOf(chan).Head().noteAddress), 128),
                std::vector<uint8_t>(note, note + 128));
    }
    EXPECT_FALSE(u.With([](CUnitEngine& e) { return e.Bricked(); }));
  }
}

// Pages 0 to 3 and 5 to 6 hold data, and page 4 and every page from 7 on are empty. Consecutive
// data pages need no SET_ADR of their own, while each empty page is only erased at its own
// address.
TEST_F(ProgrammingFlow, ConsecutivePagesGoWithoutAddressAndEmptyPagesAreOnlyErased) {
  TFlowUnit u("m328");
  ASSERT_TRUE(u.Connect());
  u.FillHead();
  const int page = JobOf(u.chan).Head().pageSize;
  ASSERT_EQ(JobOf(u.chan).Image().size % static_cast<uint32_t>(page), 0u);
  u.Place(0, Pattern(4 * page, 1));
  u.Place(5 * static_cast<uint32_t>(page), Pattern(2 * page, 2));
  const int pages = static_cast<int>(JobOf(u.chan).Image().size) / page;
  const TUnitStats before = u.Stats();
  ASSERT_EQ(UploadPages(JobOf(u.chan)), TOpResult::kDone) << SessionOf(u.chan).Trace();
  const TUnitStats after = u.Stats();
  // One address for page 0, one per erased page, one for page 5 after the gap.
  EXPECT_EQ(after.commands[SET_ADR] - before.commands[SET_ADR], 1 + (pages - 6) + 1);
  // Only the six data pages send SND_DATA.
  EXPECT_EQ(after.commands[SND_DATA] - before.commands[SND_DATA], 6);
  EXPECT_EQ(u.Flash(4 * static_cast<uint32_t>(page), page), std::vector<uint8_t>(static_cast<size_t>(page), 0xFF));
  EXPECT_EQ(u.Flash(5 * static_cast<uint32_t>(page), 2 * page), Pattern(2 * page, 2));
  // Each data page counts page/4+9 and each erased page counts 5. With a page of 128 that is 6·41
  // = 246, plus 5 for each of the pages−6 erased pages.
  EXPECT_EQ(SessionOf(u.chan).PhaseProgress(), 6 * (page / 4 + 9) + (pages - 6) * 5);
}

TEST_F(ProgrammingFlow, NewSerialNumberForEmptyOrImplausibleUnits) {
  struct TCase {
    const char* name;
    bool empty;
    uint8_t badMonth;  // 0: leave the table as it is
  };
  // Two cases: an empty unit has no serial number at all, and table byte 44 set to 13 makes the
  // serial implausible. FinishBoot must write a new serial in both cases.
  for (const TCase& c : {TCase{"empty unit", true, 0}, TCase{"month 13", false, 13}}) {
    SCOPED_TRACE(c.name);
    TFlowUnit u("m328", c.empty);
    ASSERT_TRUE(u.Connect());
    if (c.badMonth) u.With([&](CUnitEngine& e) { e.Image().SetTableByte(44, c.badMonth); });
    u.FillHead();
    TakeFirmware(JobOf(u.chan), TFirmwareSource("/nowhere/240517B_test.hex"));
    ASSERT_EQ(FinishBoot(JobOf(u.chan), FixedSources()), TOpResult::kDone) << SessionOf(u.chan).Trace();
    const std::vector<uint8_t> t = u.Table();
    std::tm local{};
    // The expected serial uses local time in the process's time zone, unlike the raw time value in
    // bytes 34 to 37. Its layout is the random byte, the station number, then seconds, minutes,
    // hours, day, month (1 to 12) and the year minus 100.
    localtime_r(&kFixedNow, &local);
    const std::vector<uint8_t> serial = {kFixedRandom,
                                         7,  // station number
                                         static_cast<uint8_t>(local.tm_sec),
                                         static_cast<uint8_t>(local.tm_min),
                                         static_cast<uint8_t>(local.tm_hour),
                                         static_cast<uint8_t>(local.tm_mday),
                                         static_cast<uint8_t>(local.tm_mon + 1),
                                         static_cast<uint8_t>(local.tm_year - 100)};
    EXPECT_EQ(std::vector<uint8_t>(t.begin() + HWT_SERIAL_NUMBER, t.begin() + HWT_SERIAL_NUMBER + 8), serial);
    EXPECT_EQ(t[HWT_RUN_MARK], RUN_MARK_STABLE);
    JobOf(u.chan).Head().hwTable[HWT_RUN_MARK] = 0;
    // The renewed table is copied into the head, so EvaluateFirmware judges what FinishBoot wrote.
    std::copy(t.begin(), t.end(), JobOf(u.chan).Head().hwTable);
    EXPECT_EQ(EvaluateFirmware(JobOf(u.chan).Head()), FIRMWARE_CORRECT);
  }
}

TEST_F(ProgrammingFlow, DspicEmptyFirstPageKeepsTheJumpIntoTheBootloader) {
  TFlowUnit u("dspic4011");
  ASSERT_TRUE(u.Connect());
  u.FillHead();
  const std::vector<uint8_t> vector = u.Flash(0, 8);
  // Only bytes 256 to 383 hold data, so the first page is empty: the upload erases it but must put
  // back the vector at 0 to 7.
  u.Place(256, Pattern(128, 5));
  ASSERT_EQ(UploadPages(JobOf(u.chan)), TOpResult::kDone) << SessionOf(u.chan).Trace();
  EXPECT_EQ(u.Flash(0, 8), vector);
  EXPECT_EQ(u.Flash(8, 120), std::vector<uint8_t>(120, 0xFF));
  // After a power cycle the unit starts at its vector, which must still lead into the bootloader.
  u.unit.PowerCycle();
  EXPECT_FALSE(u.With([](CUnitEngine& e) { return e.Bricked(); }));
}

TEST_F(ProgrammingFlow, ShNoRunMarkMeansNoBootSignWriteAndSamcStartsAtC000) {
  {
    TFlowUnit u("sh7047");
    ASSERT_TRUE(u.Connect());
    u.FillHead();
    // With the head's run mark already 0xFF on SH-2, LockBootSign sends no frame at all.
    JobOf(u.chan).Head().hwTable[HWT_RUN_MARK] = 0xFF;
    const TUnitStats before = u.Stats();
    ASSERT_EQ(LockBootSign(JobOf(u.chan)), TOpResult::kDone);
    const TUnitStats after = u.Stats();
    EXPECT_EQ(after.frames, before.frames) << "nothing sent";
  }
  {
    TFlowUnit u("samc21");
    ASSERT_TRUE(u.Connect());
    u.FillHead();
    // The SAMC image begins at 0xC000. The 16 KiB below it, from 0x8000, must come out of the
    // upload unchanged, and the page phase sends no special 0xA0.
    u.Place(0xC000, Pattern(256, 6));
    const std::vector<uint8_t> below = u.Flash(0x8000, 0x4000);
    const TUnitStats before = u.Stats();
    ASSERT_EQ(UploadPages(JobOf(u.chan)), TOpResult::kDone) << SessionOf(u.chan).Trace();
    const TUnitStats after = u.Stats();
    EXPECT_EQ(after.specials[0xA0], before.specials[0xA0]) << "no 0xA0 in the page phase";
    EXPECT_EQ(u.Flash(0x8000, 0x4000), below);
    EXPECT_EQ(u.Flash(0xC000, 256), Pattern(256, 6));
  }
}

TEST_F(ProgrammingFlow, BasicUnitVerifyFindsAWeakCellAndPassesAfterRewrite) {
  TUnitConfig config = TFlowUnit::Config("m32-basic");
  // A weak cell at 0x105 lets the first read-back differ, so VerifyPages reports kMismatch. A
  // second upload and verify then pass.
  config.faults.weakCellAddress = 0x105;
  TFlowUnit u(config);
  ASSERT_TRUE(u.Connect());
  u.FillHead();
  u.Place(0, Pattern(512, 7));
  ASSERT_EQ(UploadPages(JobOf(u.chan)), TOpResult::kDone);
  EXPECT_EQ(VerifyPages(JobOf(u.chan)), TOpResult::kMismatch);
  ASSERT_EQ(UploadPages(JobOf(u.chan)), TOpResult::kDone);
  EXPECT_EQ(VerifyPages(JobOf(u.chan)), TOpResult::kDone);
  // Progress counts within a phase: the last phase, the verify, adds 128/4+3 = 35 for each page.
  EXPECT_EQ(SessionOf(u.chan).PhaseProgress(), JobOf(u.chan).Image().pageCount * (128 / 4 + 3));
}

TEST_F(ProgrammingFlow, LockProcessorProgramsBootLockOnceAndOnlyOnAdvancedAvr) {
  TFlowUnit u("m328");
  ASSERT_TRUE(u.Connect());
  u.FillHead();
  ASSERT_EQ(LockProcessor(JobOf(u.chan)), TOpResult::kDone) << SessionOf(u.chan).Trace();
  // 0xCF has bits 5:4 clear. The second call finds them already programmed and sends no LK_FUSES.
  EXPECT_EQ(u.With([](CUnitEngine& e) { return e.Image().fuses[1]; }), 0xCF);
  EXPECT_EQ(JobOf(u.chan).Head().fuseBytes[1], 0xCF);
  const int sent = u.Stats().commands[LK_FUSES];
  EXPECT_EQ(sent, 1);
  ASSERT_EQ(LockProcessor(JobOf(u.chan)), TOpResult::kDone);
  EXPECT_EQ(u.Stats().commands[LK_FUSES], sent) << "bits 5:4 already programmed: nothing sent";

  TFlowUnit basic("m32-basic");
  ASSERT_TRUE(basic.Connect());
  basic.FillHead();
  // The second fuse byte is set to 0xFF with bits 5:4 unprogrammed, so it is the basic command set
  // alone that keeps LockProcessor from sending LK_FUSES.
  JobOf(basic.chan).Head().fuseBytes[1] = 0xFF;
  EXPECT_EQ(LockProcessor(JobOf(basic.chan)), TOpResult::kDone);
  EXPECT_EQ(basic.Stats().commands[LK_FUSES], 0);
}

TEST_F(ProgrammingFlow, DownloadReadsTheApplicationAreaOfEveryFamily) {
  for (const char* preset : {"m328", "m128", "dspic4011", "sh7047", "samc21"}) {
    SCOPED_TRACE(preset);
    TFlowUnit u(preset);
    ASSERT_TRUE(u.Connect());
    u.FillHead();
    ASSERT_EQ(DownloadPages(JobOf(u.chan)), TOpResult::kDone) << SessionOf(u.chan).Trace();
    const uint32_t start = static_cast<uint32_t>(JobOf(u.chan).Image().programStart);
    // The download covers programStart up to size, and n is that many bytes.
    const int n = static_cast<int>(JobOf(u.chan).Image().size - start);
    std::vector<uint8_t> expected = u.Flash(start, n);
    // A dsPIC keeps its jump into the bootloader at 0 and the application's
    // first 8 bytes in its table words: the download takes those.
    if (JobOf(u.chan).Head().family == FAMILY_DSPIC) {
      const std::vector<uint8_t> vector = u.Flash(static_cast<uint32_t>(JobOf(u.chan).Head().tableAddress), 8);
      std::copy(vector.begin(), vector.end(), expected.begin());
    }
    EXPECT_EQ(
        std::vector<uint8_t>(JobOf(u.chan).Image().data.get() + start, JobOf(u.chan).Image().data.get() + start + n),
        expected);
    // Each page is read twice, and so counted twice.
    EXPECT_EQ(SessionOf(u.chan).PhaseProgress(),
              2 * JobOf(u.chan).Image().pageCount * (JobOf(u.chan).Head().pageSize / 4 + 3));
  }
}

TEST_F(ProgrammingFlow, StopRequestEndsThePageLoopAtOnce) {
  TFlowUnit u("m328");
  ASSERT_TRUE(u.Connect());
  u.FillHead();
  // The stop is requested before the phases run. DownloadPages and VerifyPages still return kDone,
  // but the frame count shows that neither sent anything.
  u.chan.Exchange().RequestStop();
  const int frames = u.Stats().frames;
  EXPECT_EQ(DownloadPages(JobOf(u.chan)), TOpResult::kDone);
  EXPECT_EQ(VerifyPages(JobOf(u.chan)), TOpResult::kDone);
  EXPECT_EQ(u.Stats().frames, frames);
}

}  // namespace
