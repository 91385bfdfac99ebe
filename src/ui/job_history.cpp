// The production record in the window: each job the window runs on a unit is
// kept as a row (what a row holds is the core's CJobRecorder, as for the
// command line), the History dialog shows them, and the head panel says when
// this PC last programmed the connected unit, and whether an upload to it
// failed since.

#include <QLabel>
#include <QLineEdit>

#include "archive/job_recorder.h"
#include "archive/record_server_place.h"
#include "device/head_texts.h"
#include "host/com_ports.h"
#include "link/zek_chan.h"
#include "rizavazi_version.h"
#include "ui/channel_access.h"
#include "ui/form1.h"
#include "ui/history_dialog.h"
#include "ui/window_palette.h"

namespace {

// A unit's rows read for its line: enough for many head reads since its
// last upload.
constexpr int kUnitRows = 500;

}  // namespace

void TForm1::OpenRecord() {
  const TRecordPlace place = ThisRecordPlace();
  std::string error;
  record_ = ::OpenRecord(place, error);
  if (!record_ && !place.off && error.empty()) error = "cannot open " + place.path.string();
  recordPath_ = place.off ? std::filesystem::path() : place.path;
  THostFacts host = ThisHost();
  host.programVersion = RIZAVAZI_VERSION;
  recorder_ = std::make_unique<CJobRecorder>(record_.get(), env_.recordClock ? *env_.recordClock : SystemWallClock(),
                                             host, error);
  const TRecordServerPlace server = ThisRecordServerPlace();
  sendWarning_ = server.refusal;
  if (record_ && server.configured) {
    sender_ = std::make_unique<CBackgroundSender>(place.path, server.conninfo);
    sender_->Start();  // rows left waiting by earlier runs
  }
}

namespace {

TJobStart StartOf(const char* job, int port, const std::string& file, const std::string& note) {
  TJobStart start;
  start.job = job;
  start.port = "COM" + std::to_string(port);
  start.com = port;
  char path[256] = {};
  if (ComPortPath(port, path, sizeof path) == 0) start.device = path;
  start.file = file;
  start.note = note;
  return start;
}

std::string NoteOf(const CZEKchan& chan) {
  uint8_t note[128];
  chan.NoteToWrite(note);
  return DecodeNote(note);
}

}  // namespace

void TForm1::BeginRecord(const char* job, const std::string& file, const std::string& answeredYes) {
  if (!recorder_) return;
  // A row still open belongs to a job that was never reported (given up).
  if (recorder_->Open()) EndRecord();
  recordWarning_.clear();
  recordAnsweredYes_ = answeredYes;
  const bool upload = std::string(job) == "upload";
  TJobStart start = StartOf(job, settings_.selectedPort, file, upload ? NoteOf(*chan_) : std::string());
  // Uploads are read back and downloads read twice unless verification is off.
  if (upload || std::string(job) == "download") start.verified = chan_->SkipVerify() ? 0 : 1;
  if (upload) {
    start.signer = uploadSigner_;
    start.signerFingerprint = uploadSignerFingerprint_;
    start.fileBytes = uploadBytes_;
  }
  recorder_->Begin(start, HeadSnapshot(*chan_), chan_->LineCounts());
  ShowRecordWarning();
}

void TForm1::RecordRefused(const std::string& file, const std::string& text, const std::string& answeredYes) {
  if (!recorder_) return;
  TJobStart start = StartOf("upload", settings_.selectedPort, file, NoteOf(*chan_));
  start.signer = uploadSigner_;
  start.signerFingerprint = uploadSignerFingerprint_;
  start.fileBytes = uploadBytes_;
  recorder_->Refused(start, HeadSnapshot(*chan_), text, answeredYes);
  ++recordWrites_;
  ShowRecordWarning();
}

void TForm1::EndRecord(const char* successText) {
  if (!recorder_ || !recorder_->Open()) return;
  const TJobResult result = JobResult(*chan_);
  const bool ok = result == TJobResult::kDone;
  EndRecordAs(result, ok ? std::string(successText) : ResultMessage(*chan_), ok ? std::string() : ResultDetail(*chan_));
}

void TForm1::EndRecordAs(TJobResult result, const std::string& message, std::string detail) {
  if (!recorder_ || !recorder_->Open()) return;
  // An override the operator answered Yes to stays with the row, done or not.
  if (!recordAnsweredYes_.empty()) detail += (detail.empty() ? "" : "\n") + recordAnsweredYes_;
  recordAnsweredYes_.clear();
  recorder_->End(RecordResultOf(result), message, detail, HeadSnapshot(*chan_), chan_->LineCounts());
  ++recordWrites_;
  ShowRecordWarning();
  if (sender_) sender_->Start();
}

// The job's own report keeps the status line: the warning takes the record's
// line in the head panel until the next job.
void TForm1::ShowRecordWarning() {
  if (std::string warning = recorder_->TakeWarning(); !warning.empty()) {
    recordWarning_ = std::move(warning);
    recordLineFor_.age = -1;
  }
}

const TUnitRecord& TForm1::UnitRecord(const TDeviceHead& head) {
  const std::string serial = RecordSerial(head);
  const TRecordReadFor unit{serial, head.hwKey, recordWrites_};
  if (unit == unitRecordFor_) return unitRecord_;
  unitRecordFor_ = unit;
  unitRecord_ = TUnitRecord{};
  if (!record_ || serial.empty()) return unitRecord_;
  TRecordFilter filter;
  filter.serial = serial;
  filter.limit = kUnitRows;
  std::vector<TJobRow> rows;
  std::string error;
  if (record_->Query(filter, rows, error)) unitRecord_ = UnitRecordOf(rows, head.hwKey);
  return unitRecord_;
}

// The unit is this serial on this hardware: units with equal serials exist.
void TForm1::ShowRecordLine(const TDeviceHead& head) {
  if (const auto sent = sender_ ? sender_->TakeOutcome() : std::nullopt; sent && *sent != sendWarning_) {
    sendWarning_ = *sent;
    recordLineFor_.age = -1;
  }
  const TRecordReadFor unit{RecordSerial(head), head.hwKey, recordWrites_};
  if (unit == recordLineFor_) return;
  recordLineFor_ = unit;
  TUnitRecordLine line{recordWarning_.empty() ? sendWarning_ : recordWarning_, false};
  if (line.text.empty()) line = UnitRecordLine(UnitRecord(head));
  SetFontColour(c_.LabelRecord, recordWarning_.empty() && sendWarning_.empty() && !line.failed ? kFontColour : kRed);
  SetElidedText(c_.LabelRecord, QString::fromLocal8Bit(line.text.c_str()), Qt::ElideRight);
}

void TForm1::OpenHistory() {
  if (!history_) {
    history_ = new THistoryDialog(
        recordPath_, [this] { return ChooseFile(TFileDialog::HistoryCsv); }, env_.answerBox, this);
    connect(history_, &THistoryDialog::ShiftCountReset, this, [this] { ResetShiftCount(); });
  } else {
    history_->Reload();
  }
  history_->show();
  history_->raise();
}
