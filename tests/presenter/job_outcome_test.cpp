// What a production line reads beside the status line: the verdict on a job
// and what to do next, the running step in plain words, the time left, when
// a unit's firmware counts as unfinished, and what the record says of a unit
// (its serial on its own hardware only).

#include <gtest/gtest.h>

#include <cstring>

#include "device/hw_table.h"
#include "link/zek_protocol.h"
#include "presenter/job_outcome.h"
#include "tests/device/upload_check_fixture.h"

namespace {

// The defaults describe a port still present, a locked unit and no stored file, so each case names
// only what differs.
TOutcomeFacts Facts(TOperatorJob job, TJobResult result, const char* message, int phase, bool portLost = false,
                    bool locked = true, const char* stored = "") {
  TOutcomeFacts facts;
  facts.job = job;
  facts.result = result;
  facts.message = message;
  facts.furthestPhase = phase;
  facts.portLost = portLost;
  facts.unitLocked = locked;
  facts.storedFile = stored;
  return facts;
}

// An upload's verdict follows how far it got and what its message says. A kBrokenOff upload at
// PHASE_START fails, but the same result past the head read is kUnfinished. A restart whose
// message says UNFINISHED counts as unfinished even at PHASE_AFTER_HEAD.
TEST(JobOutcome, VerdictAndNextStepOfEachEnd) {
  struct TCase {
    const char* what;
    TOutcomeFacts facts;
    TVerdict verdict;
    const char* next;
  } cases[] = {
      {"upload done, locked", Facts(TOperatorJob::kUpload, TJobResult::kDone, "", PHASE_FINISH_BOOT), TVerdict::kPass,
       "Next: connect the next unit"},
      {"upload done, not locked",
       Facts(TOperatorJob::kUpload, TJobResult::kDone, "", PHASE_FINISH_BOOT, false, false),
       TVerdict::kPass,
       "Next: the unit is NOT LOCKED - see to it, then connect the next unit"},
      {"the file did not load: the unit was not touched",
       Facts(TOperatorJob::kUpload, TJobResult::kHexNotLoaded, "HEX lodaing - failed...", PHASE_LOAD_HEX),
       TVerdict::kFail,
       "Next: choose a HEX file that can be read, then upload again"},
      {"the head read failed",
       Facts(TOperatorJob::kUpload, TJobResult::kHeadReadFailed, "Reading HW table failed", PHASE_READ_HEAD),
       TVerdict::kFail,
       "Next: check the cable and the unit's power, then upload again"},
      {"the worker never took the job up",
       Facts(TOperatorJob::kUpload, TJobResult::kBrokenOff, "Timeout operation", PHASE_START),
       TVerdict::kFail,
       "Next: upload again; if it happens again, power the unit off and on"},
      {"the pages were being written",
       Facts(TOperatorJob::kUpload, TJobResult::kStepFailed, "Uploading - comunication failed, UNFINISHED...",
        PHASE_UPLOADING),
       TVerdict::kUnfinished,
       "Next: upload again - the firmware is incomplete, do not ship the unit"},
      {"a restart said so before the window saw the phase",
       Facts(TOperatorJob::kUpload, TJobResult::kBrokenOff, "Unit restarted - UNFINISHED...", PHASE_AFTER_HEAD),
       TVerdict::kUnfinished,
       "Next: upload again - the firmware is incomplete, do not ship the unit"},
      {"a broken-off upload past its first write",
       Facts(TOperatorJob::kUpload, TJobResult::kBrokenOff, "broken off by Disconnect", PHASE_LOCK_BOOT_SIGN),
       TVerdict::kUnfinished,
       "Next: upload again - the firmware is incomplete, do not ship the unit"},
      {"the adapter went away under the pages",
       Facts(TOperatorJob::kUpload, TJobResult::kStepFailed, "Uploading - comunication failed, UNFINISHED...",
        PHASE_UPLOADING, true),
       TVerdict::kUnfinished,
       "Next: reconnect the adapter and upload again - the firmware is incomplete, do not ship the unit"},
      {"a download that failed stored nothing",
       Facts(TOperatorJob::kDownload, TJobResult::kStepFailed, "Downloading - comunication failed...", PHASE_TRANSFER),
       TVerdict::kFail,
       "Next: nothing was stored; download again"},
      {"a download names its file",
       Facts(TOperatorJob::kDownload, TJobResult::kDone, "", PHASE_STORE, false, true, "/srv/fw/240312A_holmet2_x.hex"),
       TVerdict::kPass,
       "Stored in /srv/fw/240312A_holmet2_x.hex"},
      {"another unit answered the upload's head read: nothing was written",
       Facts(TOperatorJob::kUpload, TJobResult::kOtherUnit, "Another unit - nothing written...", PHASE_AFTER_HEAD),
       TVerdict::kRefused,
       "Nothing was written: another unit answered - connect it and upload again"},
      {"an EE write that failed while writing",
       Facts(TOperatorJob::kEeWrite, TJobResult::kStepFailed, "Uploading EE - comunication failed...", PHASE_TRANSFER),
       TVerdict::kUnfinished,
       "Next: write the EEPROM again - it may be partly written"},
  };
  // Verdict and next line are checked separately, and each failure prints the case's `what`.
  for (const TCase& c : cases) {
    const TJobOutcome outcome = JobOutcome(c.facts);
    EXPECT_EQ(outcome.verdict, c.verdict) << c.what;
    EXPECT_EQ(outcome.next, c.next) << c.what;
  }
  EXPECT_STREQ(VerdictWord(TVerdict::kUnfinished), "UNFINISHED");
  // The refusal is cut to its first line, and trailing " !" or " !!!" marks are dropped. The
  // answer suffix after the newline's question ("answered No") is kept.
  EXPECT_EQ(RefusedOutcome("Ignition NOT Locked, programming disabled !").next,
            "Nothing was written: Ignition NOT Locked, programming disabled");
  EXPECT_EQ(RefusedOutcome("Name of HEX doesn't correspond HW Key !!!\nProgram anyway ??? - answered No").next,
            "Nothing was written: Name of HEX doesn't correspond HW Key - answered No");
}

// AnsweredYesText replaces a question's newline with a space, so each question stays on one line.
// An empty list gives an empty string, while QuestionTitle keeps only the first line without its
// marks.
TEST(JobOutcome, AnsweredYesKeepsEachQuestionOnOneLine) {
  EXPECT_EQ(AnsweredYesText({}), "");
  EXPECT_EQ(AnsweredYesText({"Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???"}),
            "answered Yes to: Name of HEX doesn't correspond HW Key !!! Program anyway ???");
  EXPECT_EQ(QuestionTitle("Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???"),
            "Name of HEX doesn't correspond HW Key");
}

// PlainStep maps a status text to a numbered step of the given job: 7 steps for an upload and 3
// each for a download and an EE read. A text it does not know, such as "Connecting ZEK", gives an
// empty line.
TEST(JobOutcome, StepsInPlainWordsAndTheTimeLeft) {
  struct TCase {
    TOperatorJob job;
    const char* text;
    const char* line;
  } cases[] = {
      {TOperatorJob::kUpload, "Read Head", "Step 1 of 7: reading what the unit says about itself"},
      {TOperatorJob::kUpload, "Uploading firmware", "Step 4 of 7: writing the firmware into the unit"},
      {TOperatorJob::kUpload, "Finish BOOT",
       "Step 7 of 7: writing serial number, time, version and note; setting the run mark"},
      {TOperatorJob::kDownload, "Store HEX", "Step 3 of 3: writing the HEX file"},
      {TOperatorJob::kEeRead, "Downloading EE <0x0000-0x03ff>", "Step 2 of 3: reading the EEPROM"},
      {TOperatorJob::kUpload, "Connecting ZEK", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(PlainStepLine(PlainStep(c.job, c.text)), c.line) << c.text;

  // The first argument is progress out of 1000. At 250 after 10000 ms, the remaining 750 take
  // 30000 ms at the same rate, and at 1000 nothing is left. No estimate is given for too little
  // progress (10) or too short a time (500 ms).
  EXPECT_FALSE(TimeLeftMs(10, 60000)) << "too little done to tell";
  EXPECT_FALSE(TimeLeftMs(500, 500)) << "too short a time to tell";
  EXPECT_EQ(TimeLeftMs(250, 10000), 30000);
  EXPECT_EQ(TimeLeftMs(1000, 10000), 0);
  // Seconds are rounded up and padded to two digits: 760400 ms counts as 761 s, which is 12:41.
  EXPECT_EQ(ClockText(7000), "0:07");
  EXPECT_EQ(ClockText(760400), "12:41");
}

// A unit of the checks' fixture, its table programmed at `progTime`, with or
// without the run mark.
TDeviceHead Unit(uint8_t runMark, uint32_t progTime = 1700000000) {
  // The fixture's unit gets its 4-byte last-programming time at HWT_LAST_PROG_TIME overwritten
  // with progTime, copied in host byte order.
  TDeviceHead head = upload_check_fixture::Unit(runMark, 1, 0);
  std::memcpy(head.hwTable + HWT_LAST_PROG_TIME, &progTime, 4);
  return head;
}

// The row is an upload of a fixed file on hwKey 0x0085 by default, so each case varies only the
// result, the start time and the message.
TJobRow Upload(TRecordResult result, int64_t startedMs, const char* message = "", int hwKey = 0x0085) {
  TJobRow row;
  row.job = "upload";
  row.result = result;
  row.startedMs = startedMs;
  row.message = message;
  row.hwKey = hwKey;
  row.fileName = "/srv/fw/261212a_holmet2_v81.hex";
  return row;
}

// progTime 1700000000 s lies between `before` (1690000000 s) and `after` (1710000000 s), both
// given in ms. An upload row that started before the table time belongs to work the table has
// since overwritten.
TEST(JobOutcome, UnfinishedFirmware) {
  const int64_t before = 1690000000000;  // ms, before the table was written
  const int64_t after = 1710000000000;
  struct TCase {
    const char* what;
    TDeviceHead head;
    std::optional<TJobRow> last;
    bool unfinished;
  } cases[] = {
      {"run mark, nothing on record", Unit(RUN_MARK_STABLE), std::nullopt, false},
      {"no run mark", Unit(0xFF), std::nullopt, true},
      {"run mark, the last upload here done", Unit(RUN_MARK_STABLE), Upload(TRecordResult::kDone, after), false},
      {"run mark, the last upload failed in its pages after the table was written",
       Unit(RUN_MARK_STABLE), Upload(TRecordResult::kFailed, after, "Finish - comunication failed, PROPABLY UNFINISHED..."),
       true},
      {"the same failure, but a table written since (another PC finished the unit)",
       Unit(RUN_MARK_STABLE), Upload(TRecordResult::kFailed, before, "Uploading - comunication failed, UNFINISHED..."),
       false},
      {"a failure before the unit was touched", Unit(RUN_MARK_STABLE),
       Upload(TRecordResult::kFailed, after, "HEX lodaing - failed..."), false},
      {"its writer died mid-upload", Unit(RUN_MARK_STABLE), Upload(TRecordResult::kInterrupted, after), true},
  };
  // Firmware counts as unfinished with no run mark, or when the last upload was interrupted or
  // failed after touching the unit. A HEX load failure never touched the unit.
  for (const TCase& c : cases) EXPECT_EQ(FirmwareUnfinished(c.head, c.last), c.unfinished) << c.what;

  TDeviceHead corrupted = Unit(0xFF);
  corrupted.firmwareState = 0x04;
  EXPECT_FALSE(FirmwareUnfinished(corrupted, std::nullopt)) << "a corrupted table says CORRUPTED already";
}

// The record's rows of one serial, newest first: the unit is that serial on
// its own hardware; refusals wrote nothing and do not count.
TEST(JobOutcome, TheUnitsRecordLine) {
  // `later` is one hour on (3600000 ms), so it shows as 14:05.
  const int64_t t = *ParseUtcText("2026-12-13T13:05");
  const int64_t later = t + 3600000;
  // A head-read row on its own is not an upload, so it gives an empty record line.
  TJobRow head;
  head.job = "head-read";
  head.result = TRecordResult::kDone;
  head.hwKey = 0x0085;
  struct TCase {
    const char* what;
    std::vector<TJobRow> rows;
    const char* line;
    bool failed;
  } cases[] = {
      {"nothing on record", {head}, "", false},
      {"done", {head, Upload(TRecordResult::kDone, t)},
       "Programmed here 2026-12-13 13:05 UTC with 261212a_holmet2_v81.hex", false},
      {"the same serial on other hardware is another unit", {Upload(TRecordResult::kDone, later, "", 0x1088)}, "",
       false},
      {"a later upload failed",
       {Upload(TRecordResult::kFailed, later, "Uploading - comunication failed, UNFINISHED..."),
        Upload(TRecordResult::kRefused, later - 1), Upload(TRecordResult::kDone, t)},
       "Last upload here FAILED 2026-12-13 14:05 UTC: Uploading - comunication failed, UNFINISHED... - Programmed "
       "here 2026-12-13 13:05 UTC with 261212a_holmet2_v81.hex",
       true},
      {"failed and never done", {Upload(TRecordResult::kBrokenOff, later, "Unit restarted - UNFINISHED...")},
       "Last upload here FAILED 2026-12-13 14:05 UTC: Unit restarted - UNFINISHED...", true},
  };
  // Only rows on hwKey 0x0085 count, which is why the 0x1088 row is another unit. In the failed
  // case, the refused row is skipped and the earlier done row follows the failure after " - ".
  for (const TCase& c : cases) {
    const TUnitRecordLine line = UnitRecordLine(UnitRecordOf(c.rows, 0x0085));
    EXPECT_EQ(line.text, c.line) << c.what;
    EXPECT_EQ(line.failed, c.failed) << c.what;
  }
}

}  // namespace
