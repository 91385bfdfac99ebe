// The head read against the simulated unit of every preset: what the worker's
// JOB_RDHEAD leaves in the channel must be what the unit holds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "device/head_read.h"
#include "device/head_texts.h"
#include "device/hw_table.h"
#include "sim_channel_fixture.h"
#include "tests/support/session_access.h"

namespace fs = std::filesystem;

namespace {

// One row per preset with what the head read must report for it; level is the expected command set
// level and baudAfter the unit's speed once the read has finished.
struct THeadCase {
  const char* preset;
  const char* procName;
  int pageSize;
  const char* hwName;
  int level;
  int locked;
  int fuseErrors;
  int baudAfter;  // HS units move to 115200
};

// The samc21 and tunnel rows differ only by LEVEL_TUNNEL; the tunnel preset still reports tunnel 0
// here, because the head stays that of the relaying unit until a tunnel is entered.
const THeadCase kHeadCases[] = {
    {"m328", "(Atmel) ATMega328", 128, "holmet2", LEVEL_ADVANCED | LEVEL_HS, 0, 0, 115200},
    {"m128", "(Atmel) ATMega128", 256, "QELX4", LEVEL_ADVANCED, 0, 0, 57600},
    {"m32-basic", "(Atmel) ATMega32", 128, "Kesto3", 0, 1, 0, 57600},
    {"avr-probe", "unknown Atmel", 128, "orvenka (version ATmega32)", LEVEL_ADVANCED, 0, 0, 57600},
    {"dspic4011", "(Microchip) dsPIC30F4011 (iddev:0x0101)", 128, "OVNA", LEVEL_ADVANCED, 0, 0, 57600},
    {"sh7047", "(Renesas SH-2) sh7047", 128, "brisca_2008/12 HW2, 4 channel", LEVEL_REV | LEVEL_HS, 1, 0, 115200},
    {"samc21", "(ARM Cortex M0+) ATSAMC21G18", 256, "QELX4_SAMC_01", LEVEL_REV | LEVEL_HS, 0, 0, 115200},
    {"tunnel", "(ARM Cortex M0+) ATSAMC21G18", 256, "QELX4_SAMC_01", LEVEL_REV | LEVEL_HS | LEVEL_TUNNEL, 0, 0,
     115200},
};

// Reference bootloaders go to the TESTBL of a settings directory of the
// test's own; none by default.
struct THeadReadTest : ::testing::Test {
  // The directory name joins the process id and the test name, so parallel runs and successive
  // tests never share reference files; remove_all first clears anything a crashed earlier run left
  // behind.
  void SetUp() override {
    home = fs::temp_directory_path() / ("head_read_refs_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    references = home / "TESTBL";
    fs::create_directories(references);
    // The last argument 1 overwrites any value from the outer environment for the duration of the
    // test.
    setenv("RIZAVAZI_HOME", home.c_str(), 1);
  }
  void TearDown() override {
    // The variable is unset before the directory is deleted, so nothing later in the process is
    // pointed at a removed path.
    unsetenv("RIZAVAZI_HOME");
    fs::remove_all(home);
  }
  fs::path home;
  fs::path references;
};

// Everything the head read took from the unit against the unit's own memories.
void ExpectHeadOfUnit(TSimChannel& sim, const char* what) {
  // The head comes from the job behind the channel and is checked field by field against the
  // simulated unit's image. With hands the engine to the lambda and passes back its return value.
  const TDeviceHead& h = JobOf(sim.chan).Head();
  sim.unit.With([&](CUnitEngine& e) {
    const TUnitImage& u = e.Image();
    EXPECT_EQ(h.family, u.id.family) << what;
    EXPECT_EQ(h.blVersion, u.id.blVersion) << what;
    EXPECT_EQ(h.bootPages, u.id.bootPages) << what;
    EXPECT_EQ(h.hwKey, u.id.hwKey) << what;
    EXPECT_EQ(h.customer, u.id.customer) << what;
    EXPECT_EQ(h.procCode, u.id.procCode) << what;
    // For AVR units, procSubtype, deviceId and flashBlocks are not compared. For other families,
    // flashBlocks counts flashTop in 256-byte blocks, e.g. a flashTop of 262144 gives 1024.
    if (u.id.family != UNIT_AVR) {
      EXPECT_EQ(h.procSubtype, u.id.procSubtype) << what;
      EXPECT_EQ(h.deviceId, u.id.deviceId) << what;
      EXPECT_EQ(h.flashBlocks, u.layout.flashTop / 256) << what;
    }
    EXPECT_EQ(h.flashTop, static_cast<int>(u.layout.flashTop)) << what;
    EXPECT_EQ(h.bootStart, static_cast<int>(u.layout.bootStart)) << what;
    EXPECT_EQ(h.tableAddress, static_cast<int>(u.layout.tableAddress)) << what;
    // A negative noteAddress means the unit has no note area, so the head's note address is left
    // unchecked and zeros are expected for the note text.
    if (u.layout.noteAddress >= 0) {
      EXPECT_EQ(h.noteAddress, u.layout.noteAddress) << what;
    }
    EXPECT_EQ(h.imageLimit, static_cast<int>(u.layout.imageLimit)) << what;

    uint8_t table[kTableSize];
    u.ReadTable(table);
    EXPECT_EQ(0, std::memcmp(h.hwTable, table, kTableSize)) << what << ": HW table";
    uint8_t note[kNoteSize] = {};  // dsPIC units keep none: zeros
    if (u.layout.noteAddress >= 0) u.ReadNote(note);
    EXPECT_EQ(0, std::memcmp(h.noteText, note, kNoteSize)) << what << ": note";

    // Only as many fuse bytes as the head keeps for the family are compared: at most 8 for AVR, 1
    // for SH-2 and 16 otherwise, or fewer if the unit has fewer. At level 0 (m32-basic) the fuses
    // are not compared at all.
    const int kept = std::min(u.fuseCount, u.id.family == UNIT_AVR ? 8 : u.id.family == UNIT_SH2 ? 1 : 16);
    if (h.commandSetLevel != 0) {
      EXPECT_EQ(0, std::memcmp(h.fuseBytes, u.fuses, kept)) << what << ": fuses";
    }

    // The image of later jobs covers the application area, SAM C21 from 0xC000.
    EXPECT_EQ(JobOf(sim.chan).Image().size, u.layout.imageLimit) << what;
    EXPECT_EQ(JobOf(sim.chan).Image().programStart, static_cast<int32_t>(u.layout.programStart)) << what;
    EXPECT_EQ(JobOf(sim.chan).Image().pageSize, h.pageSize) << what;
    EXPECT_EQ(JobOf(sim.chan).Image().usedPages, 0) << what << ": the image starts erased";
    // AVR heads hold a copy of the boot area starting at bootStart; the comparison is capped at
    // 8192 bytes, so only that much of a longer copy is checked.
    if (u.id.family == UNIT_AVR && h.bootBytesRead > 0) {
      const int n = std::min(h.bootBytesRead, 8192);
      EXPECT_EQ(0, std::memcmp(h.bootImage, u.flash.data() + u.layout.bootStart, n)) << what << ": bootloader copy";
    }
    // The lambda must return a value for With; here it is discarded.
    return 0;
  });
}

// Each preset gets a fresh simulated channel. The ASSERTs stop the whole test at the first preset
// that fails to open or read, so later presets are then not reached.
TEST_F(THeadReadTest, EveryPresetReadsItsWholeHead) {
  for (const THeadCase& c : kHeadCases) {
    TSimChannel sim(c.preset);
    ASSERT_EQ(sim.opened, 0) << c.preset;
    // ResultMessage and ResultDetail are streamed so that a failure shows why the job ended.
    ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone) << c.preset << ": " << sim.chan.ResultMessage() << " / "
                                           << sim.chan.ResultDetail();
    const TDeviceHead& h = JobOf(sim.chan).Head();
    EXPECT_EQ(h.tableState, TABLE_VALID) << c.preset;
    EXPECT_EQ(h.firmwareState, FIRMWARE_CORRECT) << c.preset;
    EXPECT_STREQ(h.procName, c.procName) << c.preset;
    EXPECT_EQ(h.pageSize, c.pageSize) << c.preset;
    EXPECT_STREQ(h.hwName, c.hwName) << c.preset;
    EXPECT_EQ(h.commandSetLevel, c.level) << c.preset;
    EXPECT_EQ(h.locked, c.locked) << c.preset;
    EXPECT_EQ(h.fuseErrors, c.fuseErrors) << c.preset;
    EXPECT_EQ(h.tunnel, 0) << c.preset;
    // Only AVR heads carry a boot copy, at 256 bytes per boot page (e.g. 8 pages give 2048 bytes);
    // other families read none.
    EXPECT_EQ(h.bootBytesRead, h.family == FAMILY_AVR ? 256 * h.bootPages : 0) << c.preset;
    EXPECT_EQ(sim.UnitBaud(), c.baudAfter) << c.preset;
    ExpectHeadOfUnit(sim, c.preset);
    // After a speed change the link must still carry the idle checks and a second read.
    EXPECT_EQ(sim.ReadHead(), TJobResult::kDone)
        << c.preset << ": again at " << c.baudAfter << " " << sim.chan.ResultDetail();
    // The channel must still report the link as connected after the second read at the new speed.
    EXPECT_TRUE(sim.chan.Connected()) << c.preset;
  }
}

// For each of 64, 128 and 256, the simulated unit is configured with that page size, and the head
// and the image must both report it after the read.
TEST_F(THeadReadTest, TheProbeFindsThePageSizeOfAnUnknownAvr) {
  for (int pageSize : {64, 128, 256}) {
    TUnitConfig config = TSimChannel::Config("avr-probe");
    config.preset.pageSize = pageSize;
    TSimChannel sim(config);
    ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone) << pageSize << ": " << sim.chan.ResultDetail();
    EXPECT_EQ(JobOf(sim.chan).Head().pageSize, pageSize);
    EXPECT_EQ(JobOf(sim.chan).Image().pageSize, pageSize);
    // The expected bytes come from a freshly built image of the same configured preset; the first
    // 256 flash bytes of the simulated unit must equal them after the read.
    const std::vector<uint8_t> before = BuildUnitImage(config.preset, false).flash;
    EXPECT_EQ(sim.Flash(0, 256), std::vector<uint8_t>(before.begin(), before.begin() + 256))
        << pageSize << ": the probe only fills the buffer, flash stays";
  }
}

TEST_F(THeadReadTest, TheOperatorSeesTheUnitsTexts) {
  TSimChannel sim("m328");
  ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone) << sim.chan.ResultDetail();
  // The processor text is checked only as a prefix: rfind with position 0 returns 0 only when the
  // text starts with the expected string.
  const THeadTexts t = FormatHead(JobOf(sim.chan).Head());
  EXPECT_EQ(t.processor.rfind("0x15 - (Atmel) ATMega328 /pagesize: 128/  (Lock fuse:BLB1=1  BLB0=1   LB=1)", 0), 0u)
      << t.processor;
  EXPECT_EQ(t.hwKey, "0x0085 - holmet2");
  EXPECT_EQ(t.blVersion, "0x0a (ADVANCED HS command set)");
  EXPECT_EQ(t.blLength, "2048 bytes");
  EXPECT_EQ(t.firmwareState, "---CORRECT---");
  EXPECT_EQ(t.booting, "Go to run (stable HEX loaded)");
  EXPECT_EQ(t.serialNumber, "240312-101530-0015a");
  EXPECT_EQ(t.versionMark, "240312A_");
  EXPECT_EQ(t.note, "simulated unit m328");
}

TEST_F(THeadReadTest, AnEmptyUnitHasAValidHeadAndNoFirmware) {
  TUnitConfig config = TSimChannel::Config("m328");
  // The unit is still read successfully: the table is valid and only the firmware state becomes
  // empty.
  config.empty = true;
  TSimChannel sim(config);
  ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone) << sim.chan.ResultDetail();
  EXPECT_EQ(JobOf(sim.chan).Head().tableState, TABLE_VALID);
  EXPECT_EQ(JobOf(sim.chan).Head().firmwareState, FIRMWARE_EMPTY);
  EXPECT_EQ(FormatHead(JobOf(sim.chan).Head()).firmwareState, "---EMPTY---");
}

// Heads the unit reports wrongly end the job as a failed head read with the
// reason as detail; the table state stays for the front end.
TEST_F(THeadReadTest, EmptyAndCorruptedHeadsFailTheRead) {
  // prepare receives the engine and corrupts the unit before the read, and tableState is the state
  // the failed head must still hold.
  struct TCase {
    const char* name;
    const char* preset;
    std::function<void(CUnitEngine&)> prepare;
    int tableState;
    const char* detail;
  };
  // The AVR cases edit the last bytes of flash. Writing 0xFF over the final 6 makes the table
  // empty, and 33 at size-5 is the corrupting value. The dsPIC and SH-2 cases set bootPages to 129
  // (0x81 is also 129), one above 128.
  const TCase cases[] = {
      {"AVR boot head all 0xFF", "m328",
       [](CUnitEngine& e) { std::memset(e.Image().flash.data() + e.Image().flash.size() - 6, 0xFF, 6); },
       TABLE_EMPTY, "HW table is empty"},
      {"AVR bootloader of 33 pages", "m128",
       [](CUnitEngine& e) { e.Image().flash[e.Image().flash.size() - 5] = 33; }, TABLE_CORRUPTED,
       "HW table is corrupted"},
      {"dsPIC bootloader above 128 pages", "dspic4011",
       [](CUnitEngine& e) { e.Image().id.bootPages = 129; }, TABLE_CORRUPTED, "HW table is corrupted"},
      {"SH-2 bootloader above 128 pages", "sh7047",
       [](CUnitEngine& e) { e.Image().id.bootPages = 0x81; }, TABLE_CORRUPTED, "HW table is corrupted"},
  };
  for (const TCase& c : cases) {
    TSimChannel sim(c.preset, c.prepare);
    EXPECT_EQ(sim.ConnectAndReadHead(), TJobResult::kHeadReadFailed) << c.name;
    // All four cases end with the same message; only the detail tells an empty table from a
    // corrupted one.
    EXPECT_EQ(sim.chan.ResultMessage(), "Read Head - comunication failed...") << c.name;
    EXPECT_EQ(sim.chan.ResultDetail(), c.detail) << c.name;
    EXPECT_EQ(JobOf(sim.chan).Head().tableState, c.tableState) << c.name;
  }
}

TEST_F(THeadReadTest, ImplausibleTableBytesMarkTheFirmwareCorrupted) {
  // Two separate defects are planted, so the firmware state must carry both flags ORed together.
  // The read itself still ends with kDone, and only the state and its text show the damage.
  TSimChannel sim("samc21", [](CUnitEngine& e) {
    e.Image().SetTableByte(HWT_RUN_MARK, 0x12);
    e.Image().SetTableByte(HWT_SERIAL_NUMBER + 6, 13);  // month 13
  });
  ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone) << sim.chan.ResultDetail();
  EXPECT_EQ(JobOf(sim.chan).Head().firmwareState, FIRMWARE_BAD_RUN_MARK | FIRMWARE_BAD_SERIAL_DATE);
  EXPECT_EQ(FormatHead(JobOf(sim.chan).Head()).firmwareState, "---CORRUPTED---");
}

// A reference file as the bootloader's build leaves it: the boot area of the
// unit's flash as Intel HEX, optionally with one byte changed.
void WriteReference(const fs::path& file, const std::vector<uint8_t>& flash, uint32_t bootStart, int changeAt) {
  // The HEX file is sized to the whole flash, but only the boot area from bootStart to the end is
  // copied in. changeAt is an offset from bootStart, and XOR 0x01 flips its lowest bit so exactly
  // one byte differs. ASSERT_EQ returns only from this helper, not from the calling test.
  THexFile hex(static_cast<uint32_t>(flash.size()));
  std::memcpy(hex.data.get() + bootStart, flash.data() + bootStart, flash.size() - bootStart);
  if (changeAt >= 0) hex.data[bootStart + changeAt] ^= 0x01;
  ASSERT_EQ(hex.StoreHex(file), 0) << hex.errorText;
}

TEST_F(THeadReadTest, TheBootloaderIsComparedWithItsReferenceFiles) {
  struct TCase {
    const char* name;
    // Offsets 0 and 2047 are the first and last bytes of the m328 boot area, whose length the
    // operator texts give as 2048 bytes.
    std::vector<int> files;  // -1: the unit's own bootloader, else the byte changed
    TJobResult result;
  };
  // The cases show that no file means no check, one matching file for the key is enough even
  // beside a mismatch, and the read fails only when every file for the key mismatches.
  const TCase cases[] = {
      {"no reference file", {}, TJobResult::kDone},
      {"one matching file", {-1}, TJobResult::kDone},
      {"one mismatching file", {100}, TJobResult::kHeadReadFailed},
      {"two mismatching files", {0, 2047}, TJobResult::kHeadReadFailed},
      {"a mismatch and a match", {5, -1}, TJobResult::kDone},
  };
  for (const TCase& c : cases) {
    // The directory is recreated for each case, so files written by an earlier case do not count.
    fs::remove_all(references);
    fs::create_directories(references);
    std::vector<uint8_t> flash;
    uint32_t bootStart = 0;
    {
      // The image is built in its own scope, and only its flash and bootStart are kept for writing
      // the references.
      TUnitImage image = BuildUnitImage(*FindUnitPreset("m328"), false);
      flash = image.flash;
      bootStart = image.layout.bootStart;
    }
    int i = 0;
    // File names start with 0x0085, the hardware key of the m328 preset, and a counter keeps each
    // file of a case distinct.
    for (int change : c.files) WriteReference(references / ("0x0085-v" + std::to_string(i++) + ".hex"), flash,
                                              bootStart, change);
    // This file always mismatches, yet no case without a mismatching 0x0085 file fails, which
    // shows it is ignored.
    WriteReference(references / "0x0086-other.hex", flash, bootStart, 7);  // another key's file plays no part
    TSimChannel sim("m328");
    EXPECT_EQ(sim.ConnectAndReadHead(), c.result) << c.name;
    if (c.result != TJobResult::kDone) {
      EXPECT_EQ(sim.chan.ResultMessage(), "BOOTLOADER verify FAIL") << c.name;
      EXPECT_EQ(sim.chan.ResultDetail(), "BOOTLOADER verify FAIL") << c.name;
      // Even on a verify failure the head keeps a valid table, so the front end can still show the
      // unit.
      EXPECT_EQ(JobOf(sim.chan).Head().tableState, TABLE_VALID) << c.name << ": the head stays filled";
    }
  }
}

TEST_F(THeadReadTest, UnitsFirstProgrammedBefore2018SkipTheComparison) {
  std::vector<uint8_t> flash;
  uint32_t bootStart = 0;
  {
    TUnitImage image = BuildUnitImage(*FindUnitPreset("m328"), false);
    flash = image.flash;
    bootStart = image.layout.bootStart;
  }
  WriteReference(references / "0x0085-old.hex", flash, bootStart, 3);
  // The reference mismatches at offset 3, yet the read succeeds and reads no boot bytes. The
  // changed serial number byte 7 is what makes the comparison skipped, as the test name says.
  TSimChannel sim("m328", [](CUnitEngine& e) { e.Image().SetTableByte(HWT_SERIAL_NUMBER + 7, 17); });
  EXPECT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone) << sim.chan.ResultMessage();
  EXPECT_EQ(JobOf(sim.chan).Head().bootBytesRead, 0);
}

TEST_F(THeadReadTest, TheUnitBehindTheTunnelIsReadThroughIt) {
  TSimChannel sim("tunnel");
  ASSERT_EQ(sim.ConnectAndReadHead(), TJobResult::kDone) << sim.chan.ResultDetail();
  EXPECT_EQ(JobOf(sim.chan).Head().family, FAMILY_SAMC);
  // Before the tunnel is entered, the head describes the relaying SAM C21 unit itself.
  EXPECT_EQ(JobOf(sim.chan).Head().tunnel, 0);
  // Entering the tunnel chains a head read of the unit behind it.
  TJobResult result = TJobResult::kBrokenOff;
  // The blocking post may give up early while the link is re-made inside the
  // tunnel procedure; the job goes on and is waited for here.
  const TJobRun r = sim.RunJob([&](CZEKchan& c) {
    c.PostEnterTunnel(result);
    // The lambda reports kDone whatever the post did; the job's own result r is what the test
    // checks.
    return TPostResult::kDone;
  });
  ASSERT_EQ(r, TJobResult::kDone) << sim.chan.ResultMessage() << " / " << sim.chan.ResultDetail();
  // After the chained read, the head describes the inner AVR unit, with key 0x0085 and tunnel set
  // to 1.
  EXPECT_EQ(JobOf(sim.chan).Head().family, FAMILY_AVR);
  EXPECT_EQ(JobOf(sim.chan).Head().hwKey, 0x0085);
  EXPECT_STREQ(JobOf(sim.chan).Head().procName, "(Atmel) ATMega328");
  EXPECT_EQ(JobOf(sim.chan).Head().tunnel, 1);
  EXPECT_EQ(JobOf(sim.chan).Head().firmwareState, FIRMWARE_CORRECT);
  const THeadTexts t = FormatHead(JobOf(sim.chan).Head());
  EXPECT_TRUE(t.viaTunnel);
  EXPECT_NE(t.blLength.find("(CONNECTED VIA TUNNEL)"), std::string::npos) << t.blLength;
  EXPECT_EQ(sim.UnitBaud(), 115200) << "the relaying unit follows the inner unit's speed";
  // Inner() may be null, in which case the lambda yields 0 and the expectation fails instead of
  // crashing.
  EXPECT_EQ(sim.unit.With([](CUnitEngine& e) { return e.Inner() ? e.Inner()->Baud() : 0; }), 115200);
}

}  // namespace
