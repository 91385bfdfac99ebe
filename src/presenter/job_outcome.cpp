/*
 * Turns a job's end, the running step's text and the stored job rows into what the operator reads:
 * a verdict with a next-step line, a numbered step in plain words, a time estimate, and a unit's
 * record line. JobOutcome tests done, then another unit, then whether a unit-changing job got far
 * enough to leave the unit unfinished, and calls anything else a failure. PlainStep matches the
 * operation text by prefix against a step table for each job. FirmwareUnfinished, UnitRecordOf and
 * UnitRecordLine read upload rows, newest first, to tell whether the last upload left the firmware
 * incomplete.
 */
#include "presenter/job_outcome.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/job_recorder.h"
#include "device/hw_table.h"
#include "link/job_texts.h"
#include "link/zek_protocol.h"
#include "presenter/operator_texts.h"

namespace {

// Searched for inside the channel's message; the mark alone makes a unit-changing job unfinished,
// whatever phase it reached.
constexpr char kUnfinishedMark[] = "UNFINISHED";
constexpr char kAnsweredYesTo[] = "answered Yes to: ";

// A job must have done this much, and run this long, before its pace tells
// how long the rest takes.
constexpr int kLeastDoneForEstimate = 20;  // of 1000
// Both limits must be met: below 20 of 1000 done or under one second run, no estimate is given.
constexpr int64_t kLeastMsForEstimate = 1000;

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Only these two jobs write into the unit, so no other job can be judged unfinished.
bool ChangesTheUnit(TOperatorJob job) { return job == TOperatorJob::kUpload || job == TOperatorJob::kEeWrite; }

// The first phase in which the job writes into the unit.
int FirstWritingPhase(TOperatorJob job) {
  // An upload already writes when it clears the run mark, so its writing begins before the
  // transfer.
  return job == TOperatorJob::kUpload ? PHASE_LOCK_BOOT_SIGN : PHASE_TRANSFER;
}

bool LeftUnfinished(const TOutcomeFacts& f) {
  if (!ChangesTheUnit(f.job)) return false;
  return Has(f.message, kUnfinishedMark) || f.furthestPhase >= FirstWritingPhase(f.job);
}

std::string AgainVerb(TOperatorJob job) {
  switch (job) {
    case TOperatorJob::kUpload: return "upload again";
    case TOperatorJob::kDownload: return "download again";
    case TOperatorJob::kEeRead: return "read the EEPROM again";
    case TOperatorJob::kEeWrite: return "write the EEPROM again";
    default: return "try again";
  }
}

// What to do after a failure that left the unit as it was.
std::string NextAfterFailure(const TOutcomeFacts& f) {
  const std::string again = AgainVerb(f.job);
  // A lost port outranks every other cause, the timeout and the job's result included.
  if (f.portLost || f.message == job_text::kPortGone) return "Next: reconnect the adapter, then " + again;
  if (f.message == operator_text::kTimeout)
    return "Next: " + again + "; if it happens again, power the unit off and on";
  switch (f.result) {
    case TJobResult::kHexNotLoaded: return "Next: choose a HEX file that can be read, then " + again;
    case TJobResult::kHeadReadFailed: return "Next: check the cable and the unit's power, then " + again;
    default: break;
  }
  // A failed read job names that no file was written, so the operator does not go looking for a
  // partial one.
  if (f.job == TOperatorJob::kDownload || f.job == TOperatorJob::kEeRead) return "Next: nothing was stored; " + again;
  return "Next: " + again;
}

std::string NextAfterUnfinished(const TOutcomeFacts& f) {
  const bool portGone = f.portLost || f.message == job_text::kPortGone;
  const std::string first = portGone ? "Next: reconnect the adapter and " : "Next: ";
  if (f.job == TOperatorJob::kEeWrite) return first + "write the EEPROM again - it may be partly written";
  return first + "upload again - the firmware is incomplete, do not ship the unit";
}

std::string NextAfterPass(const TOutcomeFacts& f) {
  if (!f.storedFile.empty()) return "Stored in " + f.storedFile;
  if (f.job == TOperatorJob::kUpload && !f.unitLocked) return "Next: the unit is NOT LOCKED - see to it, then connect the next unit";
  return "Next: connect the next unit";
}

// Drops CR and folds each LF into one space unless the text so far is empty or ends in a space:
// "a\r\nb" gives "a b", "\nx" gives "x".
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!line.empty() && line.back() != ' ') line += ' ';
      continue;
    }
    line += c;
  }
  return line;
}

struct TStepName {
  const char* text;  // the step's own text, or its beginning
  const char* words;
};

// The steps of each job in the order they run; the head read begins every job.
constexpr TStepName kHeadStep = {job_text::kReadHead, "reading what the unit says about itself"};
// The position in a table is the step's number, and the table's size is the count shown.
constexpr TStepName kUploadSteps[] = {
    kHeadStep,
    {job_text::kLoadHex, "reading the HEX file"},
    {job_text::kLockBootSign, "clearing the run mark, so the unit stays in its bootloader"},
    {job_text::kUploading, "writing the firmware into the unit"},
    {job_text::kVerifying, "reading the firmware back to compare it"},
    {job_text::kLockProcessor, "locking the processor"},
    {job_text::kFinishBoot, "writing serial number, time, version and note; setting the run mark"},
};
constexpr TStepName kDownloadSteps[] = {
    kHeadStep,
    {job_text::kDownloading, "reading the firmware out of the unit"},
    {job_text::kStoreHex, "writing the HEX file"},
};
// The EE steps are matched on these literal beginnings of the operation text.
constexpr TStepName kEeReadSteps[] = {
    kHeadStep,
    {"Downloading EE", "reading the EEPROM"},
    {job_text::kStoreBin, "writing the BIN file"},
};
constexpr TStepName kEeWriteSteps[] = {
    kHeadStep,
    {"Uploading EE", "writing the EEPROM"},
};

template <size_t N>
TPlainStep FindStep(const TStepName (&steps)[N], const std::string& text) {
  for (size_t i = 0; i < N; ++i)
    if (text.rfind(steps[i].text, 0) == 0) return {static_cast<int>(i) + 1, static_cast<int>(N), steps[i].words};
  // No match returns count 0 and empty words.
  return {};
}

}  // namespace

const char* VerdictWord(TVerdict verdict) {
  switch (verdict) {
    case TVerdict::kPass: return "PASS";
    case TVerdict::kFail: return "FAIL";
    case TVerdict::kUnfinished: return "UNFINISHED";
    case TVerdict::kRefused: return "REFUSED";
    case TVerdict::kNone: break;
  }
  // kNone, and any value outside the enum, gives the empty word.
  return "";
}

TJobOutcome JobOutcome(const TOutcomeFacts& facts) {
  // The order decides: done passes even if the message holds the unfinished mark, and another unit
  // refuses before any phase is looked at.
  if (facts.result == TJobResult::kDone) return {TVerdict::kPass, NextAfterPass(facts)};
  // The checks were made for another unit than the one that answered the
  // job: nothing was written, and the new unit must be checked first.
  if (facts.result == TJobResult::kOtherUnit)
    return {TVerdict::kRefused, "Nothing was written: another unit answered - connect it and upload again"};
  if (LeftUnfinished(facts)) return {TVerdict::kUnfinished, NextAfterUnfinished(facts)};
  return {TVerdict::kFail, NextAfterFailure(facts)};
}

TJobOutcome RefusedOutcome(const std::string& reason) {
  constexpr char kAnsweredNo[] = " - answered No";
  // The suffix counts only when the reason is longer than it; "Erase?\nAll data - answered No"
  // becomes "Nothing was written: Erase - answered No".
  const bool no = reason.size() > std::strlen(kAnsweredNo) &&
                  reason.compare(reason.size() - std::strlen(kAnsweredNo), std::string::npos, kAnsweredNo) == 0;
  return {TVerdict::kRefused, "Nothing was written: " + QuestionTitle(reason) + (no ? kAnsweredNo : "")};
}

std::string QuestionTitle(const std::string& question) {
  // With no newline, find returns npos and the whole text is kept; repeated trailing '!', '?' and
  // spaces go, so "Erase it?! " becomes "Erase it".
  std::string title = question.substr(0, question.find('\n'));
  while (!title.empty() && (title.back() == '!' || title.back() == '?' || title.back() == ' ')) title.pop_back();
  return title;
}

std::string AnsweredYesText(const std::vector<std::string>& questions) {
  if (questions.empty()) return "";
  std::string text = kAnsweredYesTo;
  // Questions are joined with "; ", and each one's line breaks are folded by OneLine.
  for (size_t i = 0; i < questions.size(); ++i) text += (i ? "; " : "") + OneLine(questions[i]);
  return text;
}

TPlainStep PlainStep(TOperatorJob job, const std::string& operationText) {
  switch (job) {
    case TOperatorJob::kUpload: return FindStep(kUploadSteps, operationText);
    case TOperatorJob::kDownload: return FindStep(kDownloadSteps, operationText);
    case TOperatorJob::kEeRead: return FindStep(kEeReadSteps, operationText);
    case TOperatorJob::kEeWrite: return FindStep(kEeWriteSteps, operationText);
    case TOperatorJob::kHeadRead:
    case TOperatorJob::kTest:
      // Head read and test have only the head step, shown as 1 of 1; any other text is unknown.
      if (operationText.rfind(kHeadStep.text, 0) == 0) return {1, 1, kHeadStep.words};
      break;
  }
  return {};
}

std::string PlainStepLine(const TPlainStep& step) {
  // An unknown step has count 0, and its words are empty unless the caller filled them.
  if (step.count == 0) return step.words;
  return "Step " + std::to_string(step.index) + " of " + std::to_string(step.count) + ": " + step.words;
}

std::optional<int64_t> TimeLeftMs(int done, int64_t elapsedMs) {
  if (done < kLeastDoneForEstimate || elapsedMs < kLeastMsForEstimate) return std::nullopt;
  done = std::min(done, 1000);
  // Extrapolates the pace: 250 done in 10000 ms leaves 10000*750/250 = 30000 ms; done above 1000
  // is clamped, leaving 0.
  return elapsedMs * (1000 - done) / done;
}

std::string ClockText(int64_t ms) {
  // Rounds up to whole seconds and clamps negatives to 0: 7001 ms shows "0:08", and 760000 ms
  // shows "12:40".
  const int64_t seconds = std::max<int64_t>(0, (ms + 999) / 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

bool UploadLeftUnitUnfinished(const TJobRow& upload) {
  if (upload.job != "upload") return false;
  // An interrupted upload always counts, while failed or broken-off ones count only when their
  // message carries the mark.
  if (upload.result == TRecordResult::kInterrupted) return true;
  const bool ended = upload.result == TRecordResult::kFailed || upload.result == TRecordResult::kBrokenOff;
  return ended && Has(upload.message, kUnfinishedMark);
}

bool FirmwareUnfinished(const TDeviceHead& head, const std::optional<TJobRow>& lastUpload) {
  // Only a valid table with correct firmware is judged; any other state is reported elsewhere,
  // never as unfinished.
  if (head.tableState != TABLE_VALID || head.firmwareState != FIRMWARE_CORRECT) return false;
  // The head's own test decides first; the record is consulted only when that test says no.
  if (UploadUnfinished(head)) return true;
  if (!lastUpload || !UploadLeftUnitUnfinished(*lastUpload)) return false;
  // A table written at or after that upload's start was written by the
  // finish of an upload: of that one, or of a later one elsewhere.
  const int64_t tableWrittenMs = static_cast<int64_t>(UnitLastProgTime(head)) * 1000;
  // The table time has whole seconds: an upload started at 5000400 ms, with the table at second
  // 5000 (5000000 ms), is not below 4999401, so that upload finished it; at second 4999 the table
  // is older and the unit stays unfinished.
  return tableWrittenMs < lastUpload->startedMs - 999;
}

TUnitRecord UnitRecordOf(const std::vector<TJobRow>& rowsNewestFirst, int hwKey) {
  TUnitRecord record;
  for (const TJobRow& row : rowsNewestFirst) {
    // Only this hardware's upload rows count; a matching serial on other hardware is skipped.
    if (row.job != "upload" || row.hwKey != hwKey) continue;
    // A refusal wrote nothing; a running row is another window's job, not yet done.
    if (row.result == TRecordResult::kRefused || row.result == TRecordResult::kRunning) continue;
    // The first row kept is the newest upload; the loop stops at the first done row, so both
    // fields may hold the same row.
    if (!record.lastUpload) record.lastUpload = row;
    if (row.result == TRecordResult::kDone) {
      record.lastDone = row;
      break;
    }
  }
  return record;
}

// The failure comes first: it is what the operator must not miss when the
// line is cut short.
TUnitRecordLine UnitRecordLine(const TUnitRecord& record) {
  TUnitRecordLine line;
  if (record.lastDone) line.text = LastProgrammingLine(*record.lastDone);
  // The failed part is added only when the newest counted upload did not end done.
  if (record.lastUpload && record.lastUpload->result != TRecordResult::kDone) {
    const std::string when = UtcText(record.lastUpload->startedMs);
    std::string failed = "Last upload here FAILED " + when.substr(0, 10) + " " + when.substr(11, 5) + " UTC";
    if (!record.lastUpload->message.empty()) failed += ": " + OneLine(record.lastUpload->message);
    // The failure is put before the last good programming, joined with " - ".
    line.text = line.text.empty() ? failed : failed + " - " + line.text;
    line.failed = true;
  }
  return line;
}
