/*
 * Turns channel results and unit heads into what the operator is told and asked: the status after
 * a head read, the walk through the checks before an upload, AUTO mode's choice in words, and the
 * status line of a job's end. Its only state is the start mode given at construction. Status
 * passes that mode to ConnectStatus, and CheckUpload passes it to CheckBeforeUpload and uses it to
 * choose advice. The hold times and priorities below decide how long each returned line stays and
 * which later line may replace it.
 */
#include "presenter/session_presenter.h"

#include "device/start_modes.h"
#include "link/job_texts.h"
#include "presenter/operator_texts.h"

namespace {

constexpr char kFuseTesterUploadsNothing[] = "The fuse tester uploads nothing";
constexpr char kAnsweredNo[] = " - answered No";
constexpr char kAutoToldNone[] = "AUTO: no firmware for this unit: ";
constexpr char kNotLockedAdvice[] =
    "the unit's code protection (its lock bits) is off: units leave production locked, so this one has not "
    "been finished there; have it locked (its lock bits programmed), then upload again (a simulated unit: "
    "start zeksim without --unlocked)";
constexpr char kFuseErrorAdvice[] =
    "the unit's fuses are not those production sets (see the processor line of 'rizavazi-cli info'); have "
    "them programmed as production does, then upload again";

// How long the status line holds each kind of line, in ticks of the window.
constexpr int kHoldHeadFailure = 80;
constexpr int kHoldTransferFailure = 200;
constexpr int kHoldWritten = 200;  // into the unit: upload, EE write
constexpr int kHoldStored = 80;    // into a file: download, EE read

// A failed head read outranks everything; a failed transfer outranks the
// texts of the head read that follows it.
constexpr int kPriorityHeadFailure = 20;
// With 20 over 11 over 10, a red head-read failure is replaced neither by a transfer failure nor
// by a plain line. A transfer failure is not replaced by the plain connect status of the head read
// that follows it.
constexpr int kPriorityTransferFailure = 11;
constexpr int kPriorityPlain = 10;

// The test counts as a head read, so its failure is held and ranked as a head failure and its
// success shows the connect status.
bool ReadsHead(TOperatorJob job) { return job == TOperatorJob::kHeadRead || job == TOperatorJob::kTest; }

// For example, kUpload gives 200 ticks and kDownload gives 80.
int HoldOfSuccess(TOperatorJob job) {
  return job == TOperatorJob::kUpload || job == TOperatorJob::kEeWrite ? kHoldWritten : kHoldStored;
}

}  // namespace

TConnectStatus CSessionPresenter::Status(const TDeviceHead& head) const { return ConnectStatus(head, startMode_); }

CSessionPresenter::THeadReadStatus CSessionPresenter::AfterHeadRead(TJobResult result, const std::string& message,
                                                                      const TDeviceHead& head) const {
  if (result == TJobResult::kDone) return {Status(head), true};
  // Only a kHeadReadFailed carrying exactly the bootloader-verify text keeps its head as whole;
  // any other message or result gives false.
  const bool headWhole = result == TJobResult::kHeadReadFailed && message == job_text::kBootloaderVerifyFail;
  return {{message, STATUS_RED}, headWhole};
}

TUploadVerdict CSessionPresenter::CheckUpload(TDeviceHead head, const TFirmwareSource& firmware,
                                              IOperatorQuestions& questions) const {
  TUploadVerdict verdict;
  const TUploadCheck check = CheckBeforeUpload(head, startMode_, firmware);
  if (!check.runs) {
    verdict.decision = TUploadDecision::kNotInFuseTester;
    verdict.message = kFuseTesterUploadsNothing;
    return verdict;
  }
  for (int i = 0; i < check.count; ++i) {
    const TCheckMessage& m = check.messages[i];
    if (m.kind == CHECK_REFUSE) {
      questions.Refuse(m);
      verdict.decision = TUploadDecision::kRefused;
      verdict.message = m.text;
      verdict.oneText = m.text;
      // Only the service tool refuses the unit itself; an updater refuses its file.
      if (startMode_ == START_NORMAL) verdict.advice = head.locked == 0 ? kNotLockedAdvice : kFuseErrorAdvice;
      return verdict;
    }
    // Every message that is not a refusal is put as a question. The first No stops the walk, and
    // when every answer is Yes the verdict keeps its default kGo.
    if (!questions.Ask(m)) {
      verdict.decision = TUploadDecision::kAnsweredNo;
      verdict.message = operator_text::kUploadCancelled;
      verdict.question = m.text;
      verdict.oneText = std::string(m.text) + kAnsweredNo;
      return verdict;
    }
  }
  return verdict;
}

TAutoOutcome CSessionPresenter::ChooseAuto(const TDeviceHead& head, const TAutoSettings& settings) const {
  TAutoOutcome outcome;
  outcome.choice = ChooseAutoFirmware(head, settings.configured, settings.defaultRoot, settings.shareUnreachable,
                                      settings.reader, settings.autoUpload);
  const TAutoChoice& c = outcome.choice;
  // An empty file name means AUTO mode found nothing to upload.
  outcome.found = !c.file.empty();
  outcome.fieldText = c.shown;
  outcome.shareUnreachable = settings.shareUnreachable;
  // Only a directory listing carries search results, so the warning and kept file are filled only
  // then. An unreachable share found here is added to the flag passed in, never cleared from it.
  if (c.place.listing == AUTO_DIRECTORY) {
    if (c.search.unreachable) outcome.shareUnreachable = true;
    outcome.warning = c.search.warning;
    outcome.kept = c.search.chosen;
  }
  // For example, file x.hex chosen because it is newer reads "AUTO: x.hex: newer".
  outcome.told = outcome.found ? "AUTO: " + c.file + ": " + c.why : kAutoToldNone + c.why;
  return outcome;
}

const char* CSessionPresenter::SuccessText(TOperatorJob job) {
  switch (job) {
    case TOperatorJob::kHeadRead: return operator_text::kConnected;
    case TOperatorJob::kTest: return "";
    case TOperatorJob::kUpload: return operator_text::kUploaded;
    case TOperatorJob::kDownload: return operator_text::kStored;
    case TOperatorJob::kEeRead: return operator_text::kEeStored;
    case TOperatorJob::kEeWrite: return operator_text::kEeUploaded;
  }
  // Reached only for a value outside the enumerators the switch names.
  return "";
}

TJobEndReport CSessionPresenter::JobEnd(const TJobEnd& end) const {
  TJobEndReport report;
  report.ok = end.result == TJobResult::kDone;
  if (!report.ok) {
    const bool head = ReadsHead(end.job);
    // A failed head read or test is held 80 ticks at priority 20. A failed upload, download or EE
    // job is held 200 ticks at priority 11.
    report.line = {end.message, STATUS_RED, head ? kHoldHeadFailure : kHoldTransferFailure,
                   head ? kPriorityHeadFailure : kPriorityTransferFailure};
    report.detail = end.detail;
    // Only a transfer that failed because its hex could not be loaded asks for the error box.
    report.detailInBox = !head && end.result == TJobResult::kHexNotLoaded;
    return report;
  }
  if (ReadsHead(end.job)) {
    const TConnectStatus status = Status(end.head);
    // Hold 0 keeps the connect status until another line replaces it.
    report.line = {status.text, status.colour, 0, kPriorityPlain};
    return report;
  }
  report.line = {SuccessText(end.job), STATUS_LIME, HoldOfSuccess(end.job), kPriorityPlain};
  // Only an upload whose head shows locked at 0 adds the yellow not-locked line, held until
  // replaced.
  if (end.job == TOperatorJob::kUpload && end.head.locked == 0)
    report.then = TStatusLine{operator_text::kNotLocked, STATUS_YELLOW, 0, kPriorityPlain};
  return report;
}
