// The judge of the fault soak (bench/upload_soak.h): a job that reports
// success while the unit does not hold the firmware must count as a silent
// corruption, and a job that fails must count as failed with the channel's
// message. A unit that lies (it acknowledges page writes but leaves one cell
// erased) with the read-back skipped is the case the soak exists for. So is
// the one the soak found on an honest unit: a page frame with one byte heard
// twice that still passes the frame checksum.

#include "bench/upload_soak.h"

#include <gtest/gtest.h>

#include "unit_codec.h"

namespace {

TEST(UploadSoak, JudgesEachOutcomeByWhatTheUnitHolds) {
  struct TCase {
    const char* name;
    const char* preset;
    std::function<void(TUnitConfig&)> shape;
    bool skipVerify;
    TSoakOutcome::TKind kind;
    const char* message;  // prefix of the channel's message; "" for none
    const char* differs;  // prefix of what differs; "" for nothing
  };
  auto lyingCell = [](TUnitConfig& c) {
    c.faults.weakCellAddress = 0x10;
    c.faults.weakCellFailures = 1000;
  };
  const TCase cases[] = {
      {"honest unit", "m328", nullptr, false, TSoakOutcome::kSucceeded, "", ""},
      {"honest dsPIC keeps its own first bytes", "dspic4011", nullptr, false, TSoakOutcome::kSucceeded, "", ""},
      {"honest SH-2 keeps its note and table", "sh7047", nullptr, false, TSoakOutcome::kSucceeded, "", ""},
      {"lying unit, read-back skipped", "m328", lyingCell, true, TSoakOutcome::kSilentCorruption, "",
       "flash 0x10..0x10 (1 bytes"},
      {"lying unit, read back", "m328", lyingCell, false, TSoakOutcome::kFailed,
       "Verifying - doesn't match (repeatly), UNFINISHED...", "flash 0x10..0x10"},
      {"lying BASIC unit, read back", "m32-basic", lyingCell, false, TSoakOutcome::kFailed,
       "Verifying - doesn't match (repeatly), UNFINISHED...", "flash 0x10..0x10"},
      {"cable pulled after 5 pages", "m328", [](TUnitConfig& c) { c.faults.silentAfterPages = 5; }, false,
       TSoakOutcome::kFailed, "Uploading - comunication failed, UNFINISHED...", "flash"},
  };
  TBenchHome home("upload_soak_test");
  CUploadSoak soak(home.dir);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TSoakJob job;
    job.preset = c.preset;
    job.seed = 5;
    job.limitMs = 30000;
    job.shape = c.shape;
    job.skipVerify = c.skipVerify;
    const TSoakOutcome o = soak.Run(job);
    EXPECT_EQ(o.kind, c.kind) << o.message << "; differs: " << o.differs;
    EXPECT_EQ(o.message.rfind(c.message, 0), 0u) << o.message;
    EXPECT_EQ(o.message.empty(), c.message[0] == '\0') << o.message;
    EXPECT_EQ(o.differs.rfind(c.differs, 0), 0u) << o.differs;
    EXPECT_EQ(o.differs.empty(), c.differs[0] == '\0') << o.differs;
    EXPECT_FALSE(o.runnableAndWrong);
  }
}

// The wire bytes of a 128-byte page write (WHAT 0x68: SND_DATA with the
// erase and write flags) whose copy with frame byte `k` heard twice passes
// the unit's checksum: the unit takes the first 130 bytes of the stream as
// the frame and the next two as its checksum, and writes the page one byte
// shifted. Found by trying seeded random pages (about one in 23000 does).
std::vector<uint8_t> PageThatSurvivesADuplicatedByte(int k) {
  CFaultRng rng(99);
  for (;;) {
    uint8_t frame[2 + 128 + 2] = {0x68, 0x80};
    for (int i = 2; i < 130; ++i) frame[i] = rng.Byte();
    const uint16_t crc = UnitFrameCrc(frame, 130);
    frame[130] = static_cast<uint8_t>(crc);
    frame[131] = static_cast<uint8_t>(crc >> 8);
    uint8_t heard[133];
    std::copy(frame, frame + k + 1, heard);
    std::copy(frame + k, frame + 132, heard + k + 1);
    if (UnitFrameCrc(heard, 130) != (heard[130] | heard[131] << 8)) continue;
    std::vector<uint8_t> page(frame + 2, frame + 130);
    UnitDescrambleRequest(page.data(), page.size());
    return page;
  }
}

TEST(UploadSoak, APageFrameWithADuplicatedByteThatPassesTheChecksumIsCaughtOnlyByReadBack) {
  // Every page of the firmware is that page, so the 10th page write carries
  // the duplicated byte whichever page it is. With the read-back skipped the
  // upload reports success with one page shifted: the soak must call it a
  // silent corruption. Read back, on any command set, the page is found and
  // written again.
  constexpr int kByte = 62;
  const std::vector<uint8_t> page = PageThatSurvivesADuplicatedByte(kByte);
  struct TCase {
    const char* preset;
    bool skipVerify;
    TSoakOutcome::TKind kind;
  };
  TBenchHome home("upload_soak_test");
  CUploadSoak soak(home.dir);
  for (const TCase& c : {TCase{"m328", true, TSoakOutcome::kSilentCorruption}, TCase{"m328", false, TSoakOutcome::kSucceeded},
                         TCase{"m32-basic", false, TSoakOutcome::kSucceeded}}) {
    SCOPED_TRACE(testing::Message() << c.preset << (c.skipVerify ? " verify skipped" : " read back"));
    TSoakJob job;
    job.preset = c.preset;
    job.skipVerify = c.skipVerify;
    job.seed = 7;
    job.limitMs = 30000;
    job.shapeImage = [&](std::vector<uint8_t>& image, uint32_t start, uint32_t end, int pageSize) {
      ASSERT_EQ(pageSize, 128);
      for (uint32_t a = start; a < end; ++a) image[a] = page[(a - start) % 128];
    };
    job.shape = [](TUnitConfig& config) {
      TByteFault& f = config.faults.single;
      f.side = TByteFault::kRequest;
      f.kind = TByteFault::kDuplicate;
      f.command = 8;  // SND_DATA
      f.nth = 10;
      f.byte = kByte;
    };
    const TSoakOutcome o = soak.Run(job);
    EXPECT_EQ(o.kind, c.kind) << o.message << " / " << o.detail << "; differs: " << o.differs;
    if (c.kind == TSoakOutcome::kSilentCorruption) {
      EXPECT_EQ(o.differs.rfind("flash", 0), 0u) << o.differs;
    }
  }
}

}  // namespace
