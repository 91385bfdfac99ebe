// One poll tick every 50 ms: the session flow takes one step (the order of
// the session is its own), and the window draws and asks at the flow's
// turns: the port lost, the unit's restart, the head read posted, the
// requests turned into jobs once the unit's head is known, each finished job
// reported once, a job that never reaches its head read given up.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <functional>
#include <optional>

#include "archive/run_start.h"
#include "archive/signing_station.h"
#include "link/zek_chan.h"
#include "presenter/operator_texts.h"
#include "presenter/session_presenter.h"
#include "presenter/upload_comparison.h"
#include "ui/channel_access.h"
#include "ui/download_target.h"
#include "ui/form1.h"
#include "ui/window_palette.h"
#include "ui/window_texts.h"

namespace {

constexpr int kPortScanTicks = 20;
constexpr uint16_t kCalibratedKey = 0x1088;
constexpr int kCalibrationByte = 29;
constexpr int kCalibrationCheckByte = 27;

// The jobs whose end the operator is told of; the others end unreported.
std::optional<TOperatorJob> OperatorJobOf(int code) {
  switch (code) {
    case JOB_RDHEAD: return TOperatorJob::kHeadRead;
    case JOB_TEST: return TOperatorJob::kTest;
    case JOB_UPLOAD: return TOperatorJob::kUpload;
    case JOB_DNLOAD: return TOperatorJob::kDownload;
    case JOB_EERD: return TOperatorJob::kEeRead;
    case JOB_EEWR: return TOperatorJob::kEeWrite;
    default: return std::nullopt;
  }
}

QColor ColourOf(int statusColour) {
  switch (statusColour) {
    case STATUS_LIME: return kLime;
    case STATUS_YELLOW: return kYellow;
    case STATUS_RED: return kRed;
    default: return ButtonFace();
  }
}

// The checks' questions and refusals as the window's message boxes, each
// with what it compares; the questions answered Yes are kept.
class CBoxQuestions final : public IOperatorQuestions {
 public:
  CBoxQuestions(const std::function<TBoxAnswer(const std::string&, const std::string&, TBoxStyle)>& box,
                std::string comparison)
      : box_(box), comparison_(std::move(comparison)) {}
  bool Ask(const TCheckMessage& question) override {
    const bool yes = box_(Text(question), question.caption, TBoxStyle::WarningYesNo) == TBoxAnswer::Yes;
    if (yes) answeredYes_.push_back(question.text);
    return yes;
  }
  void Refuse(const TCheckMessage& refusal) override { box_(Text(refusal), refusal.caption, TBoxStyle::ErrorOk); }
  // The questions answered Yes, in the order asked.
  const std::vector<std::string>& AnsweredYes() const { return answeredYes_; }

 private:
  std::string Text(const TCheckMessage& m) const { return std::string(m.text) + "\n\n" + comparison_; }
  std::function<TBoxAnswer(const std::string&, const std::string&, TBoxStyle)> box_;
  std::string comparison_;
  std::vector<std::string> answeredYes_;
};

}  // namespace

void TForm1::Timer1Timer() {
  if (tick_.messageBoxOpen) return;
  ++tick_.count;

  if (env_.parameters.size() >= 1 && env_.parameters[0] == QLatin1String("/UPLOADER_CREATE")) {
    settings_.firmwarePath =
        env_.parameters.size() >= 2 ? env_.parameters[1].toLocal8Bit().toStdString() : std::string();
    CreateUpdater();
    close();
    return;
  }

  flow_->Step();

  try {
    RefreshPanel();
  } catch (...) {
    // A display failure must not stop the loop; the next tick draws again.
  }
  AutoDetect();
  ShowLineRate();
  RefreshResultPanel();
  InfoTick();
  if (tick_.manualColourTicks > 0 && --tick_.manualColourTicks == 0) {
    SetBackground(c_.EditSTLDdat, kWhite);
    SetBackground(c_.EditSTLDadr, kWhite);
  }
  if (tick_.count % kPortScanTicks == 1 && ScanComPorts()) FillPortList();
}

// The head read after Connect is a job of its own; the ones after a job only
// show what it changed.
void TForm1::HeadReadPosted(TPostResult posted) {
  if (posted == TPostResult::kDone && !requests_.quietHeadRead) BeginRecord("head-read", "");
  if (RunStart().mode == START_UPDATER) requests_.upload = TRequest::kWaiting;
}

void TForm1::ServeRequests() {
  if (requests_.upload == TRequest::kPosted && !JobPending(*chan_) && JobCode(*chan_) == JOB_NONE)
    requests_.upload = TRequest::kNone;
  HandleCalibrationRequest();
  HandleUploadRequest();
  HandleDownloadRequest();
}

void TForm1::HeadReadTimedOut() {
  SetInfo(operator_text::kTimeout, kRed, 80, 11);
  HoldJobOutcome(TJobResult::kBrokenOff, operator_text::kTimeout);
  EndRecordAs(TJobResult::kBrokenOff, operator_text::kTimeout, "");
}

// Only a locked unit is let go by itself, once its upload is reported.
void TForm1::Idle() {
  if (requests_.upload == TRequest::kNone && requests_.uploadDone && settings_.autoDisconnect)
    Connect(TTrigger::kOther);
  requests_.uploadDone = false;
}

// The worker has failed the running job and ended by itself; closing the
// port is all that is left, after which the operator can connect again (the
// port list shows when the adapter is back). The job's own failure stays
// readable under the status line.
void TForm1::PortLost() {
  const bool jobFailed = JobCode(*chan_) != JOB_NONE && !JobPending(*chan_) && JobResult(*chan_) != TJobResult::kDone;
  const std::string failure = jobFailed ? ResultMessage(*chan_) : std::string();
  if (watched_.running) HoldJobOutcome(JobResult(*chan_), ResultMessage(*chan_), true);
  EndRecord();
  CloseConnection(TTrigger::kOther);
  if (WorkerRuns(*chan_)) return;
  ClearInfo(100);
  SetInfo(window_text::kPortDismounted, kRed, 80, 10);
  if (!failure.empty()) ShowStepText(QString::fromLocal8Bit(failure.c_str()));
}

// A job the restart broke off has already said so, in red; the notice is for
// a restart between jobs.
void TForm1::UnitRestarted() {
  if (info_.priority > 11 || (info_.priority == 11 && info_.colour == kRed)) return;
  SetInfo("Unit restarted - its head is read again", kYellow, 80, 11);
}

void TForm1::HandleCalibrationRequest() {
  if (requests_.calibration == 0 || TableState(*chan_) != TABLE_VALID || JobCode(*chan_) != JOB_NONE) return;
  const TDeviceHead head = HeadSnapshot(*chan_);
  if (head.hwKey == kCalibratedKey) {
    const uint8_t value = static_cast<uint8_t>(requests_.calibration & 0xFF);
    const uint8_t check = static_cast<uint8_t>(value ^ 0xFF);
    requests_.calibration = 0;
    flow_->PostJob([&] { return chan_->PostDirectWrite(head.tableAddress + kCalibrationByte, &value, 1); });
    flow_->PostJob([&] { return chan_->PostDirectWrite(head.tableAddress + kCalibrationCheckByte, &check, 1); });
  }
  Connect(TTrigger::kOther);
}

TFirmwareSource TForm1::UploadFirmware() const {
  if (RunStart().mode == START_UPDATER) return IncludedFirmware(RunStart(), env_.core->archive);
  if (AutoOn()) return TFirmwareSource(c_.EditFile->text().toLocal8Bit().toStdString());
  return TFirmwareSource(settings_.firmwarePath);
}

// Who released the file comes first: a refusal needs no answer, and the
// record keeps the signer of what is written. `refusal` is what the record
// keeps of a refusal.
bool TForm1::PassSignatureCheck(TFirmwareSource& firmware, std::string& refusal) {
  const TStationPlaces station = ThisStationPlaces();
  const TSigningPolicy policy = ThisSigningPolicy(station, settingsPath_);
  const TUploadSignature signature = JudgeUploadSignature(firmware, env_.core->archive, station, policy);
  uploadSigner_ = RecordedSigner(signature.check);
  uploadSignerFingerprint_ = signature.check.fingerprint;
  uploadBytes_ = signature.checkedBytes;
  firmware = CheckedFirmware(firmware, signature);
  if (firmware.OnDisk()) ShowSigner(signature.check, policy.requireSigned);
  if (signature.verdict.go) return true;
  ShowMessageBox(signature.verdict.refusal, window_text::kError, TBoxStyle::ErrorOk);
  refusal = signature.verdict.refusal;
  return false;
}

// The checks' questions and refusals, asked in the presenter's order, and the
// upload posted once they let it through; `refusal` is what the record keeps
// of a refusal or a No.
bool TForm1::CheckAndPostUpload(TFirmwareSource& firmware, const TDeviceHead& head, std::string& refusal,
                                std::vector<std::string>& answeredYes) {
  if (!PassSignatureCheck(firmware, refusal)) return false;
  CBoxQuestions boxes([this](const std::string& text, const std::string& caption,
                             TBoxStyle style) { return ShowMessageBox(text, caption, style); },
                      UploadComparison(head, firmware));
  const TUploadTurn turn = flow_->CheckAndPostUpload(Presenter(), head, firmware, boxes);
  refusal = turn.verdict.oneText;
  answeredYes = boxes.AnsweredYes();
  return turn.posted == TPostResult::kDone;
}

void TForm1::HandleUploadRequest() {
  if (requests_.upload != TRequest::kWaiting || TableState(*chan_) != TABLE_VALID || JobCode(*chan_) != JOB_NONE)
    return;
  RefreshPanel();
  AutoDetect();
  TFirmwareSource firmware = UploadFirmware();
  const std::string file = firmware.OnDisk() ? firmware.path.string() : std::string();
  std::string refusal;
  std::vector<std::string> answeredYes;
  // The job writes only to the unit the checks were made for.
  const TDeviceHead checkedHead = HeadSnapshot(*chan_);
  if (CheckAndPostUpload(firmware, checkedHead, refusal, answeredYes)) {
    BeginRecord("upload", file, AnsweredYesText(answeredYes));
    WatchJob(TOperatorJob::kUpload, firmware.OnDisk() ? file : firmware.path.string(), answeredYes);
    requests_.upload = TRequest::kPosted;
    ClearInfo(100);
    return;
  }
  if (!refusal.empty()) {
    RecordRefused(file, refusal, AnsweredYesText(answeredYes));
    HoldRefusal(firmware.OnDisk() ? file : firmware.path.string(), refusal);
  }
  requests_.upload = TRequest::kNone;
  if (RunStart().mode == START_UPDATER) {
    Connect(TTrigger::kOther);
    c_.LabelInfo->clear();
    c_.LabelInfo1->clear();
  }
}

void TForm1::HandleDownloadRequest() {
  if (requests_.download != TRequest::kWaiting || TableState(*chan_) != TABLE_VALID || JobCode(*chan_) != JOB_NONE)
    return;
  RefreshPanel();
  const TDeviceHead head = HeadSnapshot(*chan_);
  const std::string target =
      DownloadTarget(requests_.downloadTarget, c_.EditVerHex->text().toLocal8Bit().toStdString(), head.hwName);
  // The file to upload stays the production firmware: a read-back image in
  // its place would go into the next unit with the next F11. The result
  // panel names the file stored.
  if (flow_->PostJob([&] { return chan_->PostDownload(target); }) == TPostResult::kDone) {
    BeginRecord("download", target);
    WatchJob(TOperatorJob::kDownload, target);
  }
  requests_.download = TRequest::kPosted;
  ClearInfo(10);
}

void TForm1::InstructionColour(const QColor& colour) {
  for (QLabel* label : {c_.Label1, c_.Label2, c_.Label3, c_.Label4}) SetFontColour(label, colour);
}

void TForm1::SetButtonsEnabled(bool enabled) {
  c_.ButtonDownload->setEnabled(enabled);
  c_.ButtonUpload->setEnabled(enabled);
}

void TForm1::RefreshPanel() {
  const int view = LinkView(*chan_);
  const int previous = tick_.lastLinkView;
  tick_.lastLinkView = view;
  NoteLinkView(view, previous);
  if (view != VIEW_CLOSED && view != previous) {
    c_.ButtonConnect->setText(window_text::kDisconnect);
    if (SpecialMode()) c_.ButtonUpload->setText(window_text::kDisconnect);
    InstructionColour(kGrey);
  }
  if (view == VIEW_CLOSED && view != previous) ApplyClosedView();
  if (view == VIEW_WAITING && view != previous) ApplyWaitingView();
  if (view == VIEW_CONNECTED) ApplyConnectedView(view != previous);
  ShowHead();
}

void TForm1::ApplyClosedView() {
  c_.ButtonConnect->setText(window_text::kConnect);
  if (RunStart().mode == START_UPDATER) c_.ButtonUpload->setText(window_text::kUpload);
  if (RunStart().mode == START_FUSE_TESTER) {
    c_.ButtonUpload->setText(window_text::kTest);
    c_.Label3->setText(window_text::kStep3Test);
    c_.Label3->adjustSize();
    c_.LabelInfo->move(c_.LabelInfo->x(), c_.Label4->y() + 30);
    c_.LabelInfo->clear();
    c_.LabelInfo->show();
  }
  c_.ButtonSpecial->setEnabled(true);
  HideProgress();
  SetButtonsEnabled(true);
  RefreshManualControls();
  InstructionColour(kFontColour);
}

void TForm1::ApplyWaitingView() {
  ShowStepText(window_text::kPowerOffOn);
  SetInfo(window_text::kWaitingForConnection, ButtonFace(), 0, 10);
  SetButtonsEnabled(true);
  RefreshManualControls();
}

void TForm1::ApplyConnectedView(bool changed) {
  if (changed) {
    HideProgress();
    ClearInfo(10);
    note_.ownerId.fill(0);
  }
  if (JobPending(*chan_)) {
    int total = 0, step = 0;
    chan_->GetProgress(total, step);
    ShowProgress(total, step);
    ShowProgressTexts(total);
    SetInfo(OperationText(*chan_), ButtonFace(), 0, 9);
    c_.ButtonSpecial->setEnabled(false);
    SetButtonsEnabled(false);
    RefreshManualControls();
    return;
  }
  c_.ButtonSpecial->setEnabled(true);
  HideProgress();
  SetButtonsEnabled(true);
  RefreshManualControls();
  flow_->ReportEndedJob();
}

bool TForm1::JobEnded(int code) {
  const std::optional<TOperatorJob> job = OperatorJobOf(code);
  if (!job) {
    EndRecord();
    return false;
  }
  const TJobEndReport report =
      Presenter().JobEnd({*job, JobResult(*chan_), ResultMessage(*chan_), ResultDetail(*chan_), HeadSnapshot(*chan_)});
  EndRecord(CSessionPresenter::SuccessText(*job));
  if (watched_.running && watched_.job == *job) HoldJobOutcome(JobResult(*chan_), ResultMessage(*chan_));
  if (*job == TOperatorJob::kHeadRead || *job == TOperatorJob::kTest) {
    ReportHeadRead(report);
    return false;
  }
  return ReportTransferJob(code, report);
}

void TForm1::ShowLine(const TStatusLine& line) {
  SetInfo(line.text, ColourOf(line.colour), line.holdTicks, line.priority);
}

void TForm1::ReportHeadRead(const TJobEndReport& report) {
  if (!report.ok) {
    ShowLine(report.line);
    // A head read whole all the same (a bootloader unlike every reference) still says whose unit it is.
    if (TableState(*chan_) == TABLE_VALID) NoteUnitRead(HeadSnapshot(*chan_));
    return;
  }
  if (!requests_.quietHeadRead) {
    RefreshManualControls();
    ShowLine(report.line);
  }
  requests_.quietHeadRead = false;
  NoteUnitRead(HeadSnapshot(*chan_));
}

bool TForm1::ReportTransferJob(int code, const TJobEndReport& report) {
  ShowLine(report.line);
  if (!report.ok) {
    // The verdict stands behind the box; the box says which file (the field
    // may show another by now, in AUTO mode).
    RefreshResultPanel();
    if (report.detailInBox)
      ShowMessageBox(watched_.file.empty() ? report.detail : report.detail + "\n\nFile: " + watched_.file,
                     window_text::kError, TBoxStyle::ErrorOk);
    return false;
  }
  if (report.then) ShowLine(*report.then);
  requests_.quietHeadRead = true;
  switch (code) {
    case JOB_UPLOAD:
      // Only a locked unit is let go by itself: an unlocked one still needs the operator.
      if (HeadSnapshot(*chan_).locked) requests_.uploadDone = true;
      requests_.upload = TRequest::kNone;
      break;
    case JOB_DNLOAD:
    case JOB_EERD:
      requests_.download = TRequest::kNone;
      break;
    case JOB_EEWR:
      requests_.upload = TRequest::kNone;
      break;
  }
  // The updater reads no head after its own uploads; everything else reads
  // it again to show what the job changed.
  return !((code == JOB_UPLOAD || code == JOB_EEWR) && SpecialMode());
}
