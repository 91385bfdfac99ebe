// What a frame checksum of 16 bits and an ACK byte with two parity bits let
// through, made to happen once on purpose: a page that the unit takes
// changed and acknowledges, a NACK the line turns into the ACK the host
// waits for, and a page answer changed past its checksum in a download.
// Checked end to end (the default) every job ends with the right bytes in
// the unit or the file; with the check skipped (--no-verify) the same jobs
// report success over wrong bytes, which is what skipping costs. Every
// family, on a unit on a virtual clock; the soak's judge compares the unit
// or the stored file with what the job is meant to set.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bench/upload_soak.h"
#include "link/zek_protocol.h"

namespace {

struct TFault {
  const char* name;
  bool download;
  // The exchanges after the fault go wrong: the page is read back and
  // written again at once, not found by the verify after every page.
  bool foundAtOnce;
  std::function<void(TUnitConfig&)> shape;
};

const TFault kFaults[] = {
    {"a page taken changed and acknowledged", false, false,
     [](TUnitConfig& c) {
       // The sixth data frame is a page of the firmware on every family (the
       // boot sign takes at most one before them).
       c.faults.unseen = {TUnseenChange::kRequest, SND_DATA, 6, 5, 0x04};
     }},
    {"a page NACKed and the NACK turned into the expected ACK", false, true,
     [](TUnitConfig& c) { c.faults.nackAsAck = {SND_DATA, 6}; }},
    {"a page answer of the download changed past its checksum", true, false,
     [](TUnitConfig& c) {
       // Past the GET_DATA frames of the job's head read.
       c.faults.unseen = {TUnseenChange::kAnswer, GET_DATA, 40, 17, 0x10};
     }},
};

TEST(EndToEndCheck, EveryFamilyEndsRightWhenCheckedAndWrongOnlyWhenTheCheckIsSkipped) {
  TBenchHome home("end_to_end_check_test");
  CUploadSoak soak(home.dir);
  for (const char* preset : {"m328", "m128", "m32-basic", "dspic4011", "sh7047", "samc21"}) {
    for (const TFault& fault : kFaults) {
      for (const bool skip : {false, true}) {
        SCOPED_TRACE(testing::Message() << preset << ": " << fault.name << (skip ? ", check skipped" : ", checked"));
        TSoakJob job;
        job.preset = preset;
        job.seed = 11;
        job.limitMs = 60000;
        job.download = fault.download;
        job.skipVerify = skip;
        job.shape = fault.shape;
        // The same job with the check skipped shows that the fault hit.
        const TSoakOutcome o = soak.Run(job);
        const TSoakOutcome::TKind expected = skip ? TSoakOutcome::kSilentCorruption : TSoakOutcome::kSucceeded;
        EXPECT_EQ(o.kind, expected) << o.message << " / " << o.detail << "; differs: " << o.differs;
        if (fault.foundAtOnce && !skip) {
          EXPECT_LT(o.pagesWritten, o.imagePages * 3 / 2) << "the firmware was written twice";
        }
      }
    }
  }
}

}  // namespace
