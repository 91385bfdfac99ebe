#pragma once
// What a production line needs to read at a glance, beside the status line's
// texts: the verdict on the last job (PASS, FAIL, UNFINISHED), what to do
// next, the running step in plain words, whether a unit's firmware is
// unfinished, and what this PC's record says of the unit. Decided here, with
// no toolkit, so that any front end can show the same.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/job_record.h"
#include "core/device_head.h"
#include "link/job_result.h"
#include "presenter/session_presenter.h"

enum class TVerdict : int {
  kNone,        // nothing to say
  kPass,        // the job did what it was asked
  kFail,        // it failed before the unit was touched: the unit is as it was
  kUnfinished,  // the unit's firmware is incomplete: it must be uploaded again
  kRefused,     // a check or the operator stopped the upload: nothing was written
};

// "PASS", "FAIL", "UNFINISHED", "REFUSED"; "" for none.
const char* VerdictWord(TVerdict verdict);

// How a job ended, as the front end saw it.
struct TOutcomeFacts {
  TOperatorJob job = TOperatorJob::kUpload;
  TJobResult result = TJobResult::kDone;
  std::string message;  // the channel's result message
  int furthestPhase = 0;  // the furthest job phase seen while it ran
  bool portLost = false;  // the adapter went away under it
  bool unitLocked = true;
  // The file the job wrote (a download, an EE read); the upload's file is
  // named elsewhere.
  std::string storedFile;
};

struct TJobOutcome {
  TVerdict verdict = TVerdict::kNone;
  std::string next;  // one line: what the operator does now
};

TJobOutcome JobOutcome(const TOutcomeFacts& facts);

// A check refused the upload, or a question was answered No ("<question> -
// answered No"): "Nothing was written: <its first line> [- answered No]".
TJobOutcome RefusedOutcome(const std::string& reason);

// The record's words for the questions answered Yes: "answered Yes to: A; B",
// each question on one line; "" for none.
std::string AnsweredYesText(const std::vector<std::string>& questions);
// The first line of a question, without its trailing marks: what a short
// line names it by.
std::string QuestionTitle(const std::string& question);

// The running step: its place among the job's steps and what it does, in
// words an operator reads without knowing the bootloader. count 0: a step
// this table does not know (then only the step's own text is shown).
struct TPlainStep {
  int index = 0;
  int count = 0;
  std::string words;
};
TPlainStep PlainStep(TOperatorJob job, const std::string& operationText);
// "Step 4 of 7: writing the firmware into the unit"; the words alone for an
// unknown step.
std::string PlainStepLine(const TPlainStep& step);

// Time left of a job that has done `done` of 1000 in `elapsedMs`; nothing
// until enough is done to tell.
std::optional<int64_t> TimeLeftMs(int done, int64_t elapsedMs);
// "0:07", "12:40"
std::string ClockText(int64_t ms);

// The unit's own firmware is there (its state is correct) but unfinished:
// it has no run mark, or the last upload this PC made to it failed after
// it had begun to change the unit.
bool FirmwareUnfinished(const TDeviceHead& head, const std::optional<TJobRow>& lastUpload);
// An upload row that ended after it had begun to change the unit.
bool UploadLeftUnitUnfinished(const TJobRow& upload);

// What this PC's record says of one unit: its newest upload that ended done,
// and its newest upload of all. Rows of other hardware with the same serial
// are not this unit.
struct TUnitRecord {
  std::optional<TJobRow> lastDone;
  std::optional<TJobRow> lastUpload;
};
TUnitRecord UnitRecordOf(const std::vector<TJobRow>& rowsNewestFirst, int hwKey);

// The head panel's line: "Programmed here 2026-12-13 13:05 UTC with X.hex",
// after "Last upload here FAILED 2026-12-14 08:10 UTC: <message> - " when a
// later upload did not end done; `failed` says whether that part is there.
struct TUnitRecordLine {
  std::string text;
  bool failed = false;
};
TUnitRecordLine UnitRecordLine(const TUnitRecord& record);
