// The result panel in the window: while a job runs, its step in plain words,
// whether the line is retrying and how long it has run; after it, its verdict
// (PASS, FAIL, UNFINISHED), which stays until another unit's head is read or
// the operator starts the next job, whatever the status line does with its
// own short-lived texts. The shift's count of uploads sits beside it.

#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>
#include <ctime>
#include <filesystem>

#include "archive/job_recorder.h"
#include "archive/record_text.h"
#include "link/zek_chan.h"
#include "ui/channel_access.h"
#include "ui/form1.h"
#include "ui/result_panel.h"
#include "ui/window_palette.h"

namespace {

// Tick counts are turned into milliseconds with this; 40 ticks × 50 ms gives the 2 s named below.
constexpr int kTickMs = 50;
constexpr int kRetryShownTicks = 40;  // "retrying..." stays 2 s after the last retry

QString Text(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

// Any job without its own word, such as one not listed here, shows "RUNNING".
const char* RunningWord(TOperatorJob job) {
  switch (job) {
    case TOperatorJob::kUpload: return "UPLOADING";
    case TOperatorJob::kDownload: return "DOWNLOADING";
    case TOperatorJob::kEeRead: return "READING EE";
    case TOperatorJob::kEeWrite: return "WRITING EE";
    default: return "RUNNING";
  }
}

// kNone gets the ordinary button face, so an empty panel keeps the window's colour.
QColor VerdictColour(TVerdict verdict) {
  switch (verdict) {
    case TVerdict::kPass: return kLime;
    case TVerdict::kFail:
    case TVerdict::kUnfinished: return kRed;
    case TVerdict::kRefused: return kYellow;
    case TVerdict::kNone: break;
  }
  return ButtonFace();
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string UnitText(const std::string& serial) { return serial.empty() ? "Unit without serial" : "Unit " + serial; }

// "14:05:07 local": the operator's clock, and said to be.
std::string LocalClock(int64_t ms) {
  // Whole seconds of the millisecond clock; if localtime_r fails the text stays empty and the
  // panel shows nothing for the time.
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  char text[32] = {};
  if (localtime_r(&t, &local)) std::strftime(text, sizeof text, "%H:%M:%S local", &local);
  return text;
}

// Uses the injected record clock where one is given, so shown end times match what the record
// stamps.
const IWallClock& ClockOf(const IWallClock* given) { return given ? *given : SystemWallClock(); }

}  // namespace

// Everything about the previous job is wiped; the retry and restart counts and the connection
// number are kept as baselines so later changes can be told from what was there before the job.
void TForm1::WatchJob(TOperatorJob job, const std::string& file, const std::vector<std::string>& answeredYes) {
  watched_ = TWatchedJob{};
  watched_.running = true;
  watched_.job = job;
  watched_.file = file;
  watched_.answeredYes = answeredYes;
  watched_.beganTick = tick_.count;
  watched_.restartsAtStart = chan_->UnitRestarts();
  watched_.connection = connections_;
  const TLineCounts counts = chan_->LineCounts();
  // Retries and NACKs are added as one count; only a later rise in it marks a retry.
  watched_.retries = counts.retries + counts.nacks;
  // The operator has gone on: the result before this job is done with.
  held_ = THeldResult{};
}

void TForm1::FollowJob() {
  if (!watched_.running) return;
  // Keeps the furthest phase reached, so an outcome is judged by how far the job got, not by where
  // it stood when it stopped.
  if (JobPending(*chan_)) watched_.furthestPhase = std::max(watched_.furthestPhase, JobPhase(*chan_));
  const TLineCounts counts = chan_->LineCounts();
  const int64_t retries = counts.retries + counts.nacks;
  if (retries != watched_.retries) {
    watched_.retries = retries;
    // The tick of the last new retry drives the "retrying" note in ShowRunningJob.
    watched_.lastRetryTick = tick_.count;
  }
}

// Does nothing unless a job is watched, so a second report of the same job cannot count it twice
// on the shift.
void TForm1::HoldJobOutcome(TJobResult result, const std::string& message, bool portLost) {
  if (!watched_.running) return;
  FollowJob();
  watched_.running = false;
  TOutcomeFacts facts;
  facts.job = watched_.job;
  facts.result = result;
  facts.message = message;
  facts.furthestPhase = watched_.furthestPhase;
  facts.portLost = portLost;
  // The unit counts as locked if either the live head or the last valid head says so.
  facts.unitLocked = HeadSnapshot(*chan_).locked != 0 || (heldHeadValid_ && heldHead_.locked != 0);
  // Only jobs that write into the file name it as the stored file.
  if (watched_.job == TOperatorJob::kDownload || watched_.job == TOperatorJob::kEeRead) facts.storedFile = watched_.file;
  const TJobOutcome outcome = JobOutcome(facts);

  held_ = THeldResult{};
  held_.verdict = outcome.verdict;
  held_.job = watched_.job;
  held_.file = watched_.file;
  held_.next = outcome.next;
  if (!watched_.answeredYes.empty()) {
    std::string titles;
    // Two answered questions A and B give "Answered Yes to: A; B - " followed by the outcome's
    // next step.
    for (const std::string& q : watched_.answeredYes) titles += (titles.empty() ? "" : "; ") + QuestionTitle(q);
    held_.next = "Answered Yes to: " + titles + " - " + outcome.next;
    held_.warning = true;
  }
  if (heldHeadValid_) {
    held_.unitSerial = RecordSerial(heldHead_);
    held_.hwKey = heldHead_.hwKey;
  }
  held_.restartsAtStart = watched_.restartsAtStart;
  held_.connection = watched_.connection;
  held_.ticks = tick_.count - watched_.beganTick;
  held_.endedMs = ClockOf(env_.recordClock).NowMs();
  if (watched_.job == TOperatorJob::kUpload) {
    // Only uploads move the shift count; refusals never do, since HoldRefusal leaves shift_ alone.
    if (outcome.verdict == TVerdict::kPass) ++shift_.passed;
    if (outcome.verdict == TVerdict::kFail || outcome.verdict == TVerdict::kUnfinished) ++shift_.failed;
  }
}

void TForm1::HoldRefusal(const std::string& file, const std::string& reason) {
  const TDeviceHead head = HeadSnapshot(*chan_);
  held_ = THeldResult{};
  held_.verdict = TVerdict::kRefused;
  held_.file = file;
  // No ticks are set, and ShowHeldResult leaves the duration out for a refusal.
  held_.next = RefusedOutcome(reason).next;
  held_.unitSerial = RecordSerial(head);
  held_.hwKey = head.hwKey;
  held_.restartsAtStart = chan_->UnitRestarts();
  held_.connection = connections_;
  held_.endedMs = ClockOf(env_.recordClock).NowMs();
}

void TForm1::NoteUnitRead(const TDeviceHead& head) {
  // Only a valid table replaces the remembered head, so a failed read keeps the last good one.
  if (head.tableState == TABLE_VALID) {
    heldHead_ = head;
    heldHeadValid_ = true;
  }
  if (held_.verdict == TVerdict::kNone) return;
  const std::string serial = RecordSerial(head);
  // Still on the same connection means the same unit; a reconnect falls to serial and hardware key
  // when both sides have a serial.
  bool same = held_.connection == connections_;
  if (!same && !serial.empty() && !held_.unitSerial.empty())
    same = serial == held_.unitSerial && head.hwKey == held_.hwKey;
  else if (!same)
    // Units without a serial tell nothing: one that restarted since is
    // taken as the same unit started afresh, any other as the next unit.
    same = chan_->UnitRestarts() != held_.restartsAtStart;
  // A different unit drops the kept result, so the panel clears for it.
  if (!same) {
    held_ = THeldResult{};
    return;
  }
  // The same unit read again; after its first upload it carries its serial.
  if (!serial.empty()) {
    held_.unitSerial = serial;
    held_.hwKey = head.hwKey;
  }
  // Moving the connection number on makes further reads in this connection count as the same unit
  // without checking again.
  held_.connection = connections_;
}

void TForm1::NoteLinkView(int view, int previous) {
  if (view == previous) return;
  // connections_ rises only on entering the connected view, which is what NoteUnitRead and
  // DisplayedHead compare against.
  if (view == VIEW_CONNECTED) ++connections_;
  if (view == VIEW_WAITING) waitBeganTick_ = tick_.count;
}

void TForm1::ResetShiftCount() {
  shift_.passed = 0;
  shift_.failed = 0;
  RefreshResultPanel();
}

TDeviceHead TForm1::DisplayedHead(bool& live) {
  live = true;
  const TDeviceHead head = HeadSnapshot(*chan_);
  if (head.tableState == TABLE_VALID) {
    heldHead_ = head;
    heldHeadValid_ = true;
    return head;
  }
  // Any state other than "not read" (or no remembered head) shows the live head as it is.
  if (head.tableState != TABLE_NOT_READ || !heldHeadValid_) return head;
  // A job reads the head of its unit again as it begins: the unit is the same.
  if (watched_.running && watched_.connection == connections_) return heldHead_;
  // The unit of a kept result stays in view, greyed, until the next unit.
  if (held_.verdict != TVerdict::kNone) {
    // live false tells the caller to grey the head out.
    live = false;
    return heldHead_;
  }
  return head;
}

void TForm1::ShowProgressTexts(int total) {
  // total is in tenths of a percent, clamped to 0..1000; 537 shows "53 %" by integer division.
  std::string text = std::to_string(std::clamp(total, 0, 1000) / 10) + " %";
  if (watched_.running) {
    // Elapsed time is the job's ticks × 50 ms; 200 ticks give 10000 ms for the estimate.
    if (const auto left = TimeLeftMs(total, static_cast<int64_t>(tick_.count - watched_.beganTick) * kTickMs))
      text += "  -  " + ClockText(*left) + " left";
  }
  const QString format = Text(text);
  // The format is set only when it changed, which saves a repaint on each tick.
  if (c_.ProgressBarTotal->format() != format) c_.ProgressBarTotal->setFormat(format);
}

void TForm1::RefreshResultPanel() {
  TResultPanel* panel = c_.PanelResult;
  // A hidden panel is not updated at all.
  if (!panel->isVisibleTo(client_)) return;
  panel->ShowShift(QString("Uploads: %1 passed, %2 failed").arg(shift_.passed).arg(shift_.failed));
  const int view = LinkView(*chan_);
  std::string waited;
  if (watched_.running)
    waited = "running " + ClockText(static_cast<int64_t>(tick_.count - watched_.beganTick) * kTickMs);
  else if (view == VIEW_WAITING)
    waited = "waiting " + ClockText(static_cast<int64_t>(tick_.count - waitBeganTick_) * kTickMs);
  panel->ShowWaited(Text(waited));
  // A running job comes first, then a kept result, and only then what the connected unit itself
  // says.
  if (watched_.running) return ShowRunningJob();
  if (held_.verdict != TVerdict::kNone) return ShowHeldResult();
  // Nothing kept: what the connected unit itself says.
  const TDeviceHead head = HeadSnapshot(*chan_);
  panel->ShowNextWarning(false);
  // Outside the special mode, the last upload from the record is used to tell whether the unit's
  // firmware is left incomplete.
  if (view == VIEW_CONNECTED && !SpecialMode() && FirmwareUnfinished(head, UnitRecord(head).lastUpload)) {
    panel->ShowVerdict(VerdictWord(TVerdict::kUnfinished), kRed);
    panel->ShowLines(Text(UnitText(RecordSerial(head)) + " - its firmware is incomplete"),
                     "Next: upload again - do not ship the unit as it is");
    return;
  }
  panel->ShowVerdict(QString(), ButtonFace());
  panel->ShowLines(QString(), QString());
}

void TForm1::ShowRunningJob() {
  const std::string operation = OperationText(*chan_);
  std::string line = PlainStepLine(PlainStep(watched_.job, operation));
  if (line.empty()) line = operation;
  QString what = Text(line);
  // The note stays while fewer than 40 ticks (2 s) have passed since the last new retry.
  if (tick_.count - watched_.lastRetryTick < kRetryShownTicks) what += QString::fromUtf8("  - retrying\u2026");
  // Uploads and EE writes read from the file; every other job writes into it.
  const std::string file = watched_.job == TOperatorJob::kUpload || watched_.job == TOperatorJob::kEeWrite
                               ? "From " + watched_.file
                               : "Into " + watched_.file;
  c_.PanelResult->ShowVerdict(RunningWord(watched_.job), kSkyBlue);
  c_.PanelResult->ShowLines(what, Text(file));
  c_.PanelResult->ShowNextWarning(false);
}

void TForm1::ShowHeldResult() {
  std::string what = UnitText(held_.unitSerial);
  if (!held_.file.empty()) what += "  |  " + FileName(held_.file);
  // Refusals have no run time, so only the other verdicts show a duration.
  if (held_.verdict != TVerdict::kRefused) what += "  |  " + DurationText(static_cast<int64_t>(held_.ticks) * kTickMs);
  what += "  |  " + LocalClock(held_.endedMs);
  c_.PanelResult->ShowVerdict(VerdictWord(held_.verdict), VerdictColour(held_.verdict));
  c_.PanelResult->ShowLines(Text(what), Text(held_.next));
  c_.PanelResult->ShowNextWarning(held_.warning);
}
