#include "ui/history_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <unistd.h>

#include "archive/record_text.h"

namespace {

QString Text(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

std::string ShortTime(int64_t ms) {
  std::string t = UtcText(ms);
  return t.size() >= 19 ? t.substr(0, 10) + " " + t.substr(11, 8) : t;
}

const char* const kHeaders[] = {"Started (UTC)", "Job", "Port", "Serial", "File", "Result", "Duration", "Message"};

// The CSV appears whole or not at all: written beside its place, then renamed.
bool WriteWhole(const std::filesystem::path& file, const std::string& text, std::string& error) {
  const std::filesystem::path part = file.string() + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) {
    error = part.string() + ": cannot be created";
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0 &&
                       fsync(fileno(f)) == 0;
  const bool closed = std::fclose(f) == 0;
  std::error_code renameError;
  if (written && closed) std::filesystem::rename(part, file, renameError);
  if (!written || !closed || renameError) {
    std::filesystem::remove(part, renameError);
    error = file.string() + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace

THistoryDialog::THistoryDialog(std::filesystem::path record, std::function<std::string()> chooseCsv,
                               TBoxAnswerer answerBox, QWidget* parent)
    : QDialog(parent), record_(std::move(record)), chooseCsv_(std::move(chooseCsv)), answerBox_(std::move(answerBox)) {
  setObjectName("HistoryDialog");
  setWindowTitle("History - jobs of this PC");
  resize(980, 460);
  auto* layout = new QVBoxLayout(this);
  auto* filters = new QHBoxLayout;
  filters->addWidget(new QLabel("Serial number:"));
  serial_ = new QLineEdit;
  serial_->setObjectName("HistorySerial");
  serial_->setPlaceholderText("all units");
  serial_->setClearButtonEnabled(true);
  filters->addWidget(serial_, 1);
  filters->addWidget(new QLabel("Result:"));
  result_ = new QComboBox;
  result_->setObjectName("HistoryResult");
  result_->addItem("all");
  for (TRecordResult r : {TRecordResult::kDone, TRecordResult::kFailed, TRecordResult::kBrokenOff,
                          TRecordResult::kRefused, TRecordResult::kInterrupted, TRecordResult::kRunning})
    result_->addItem(RecordResultName(r));
  filters->addWidget(result_);
  export_ = new QPushButton("Export CSV...");
  export_->setObjectName("HistoryExport");
  filters->addWidget(export_);
  layout->addLayout(filters);

  table_ = new QTableWidget(0, static_cast<int>(std::size(kHeaders)));
  table_->setObjectName("HistoryTable");
  QStringList headers;
  for (const char* h : kHeaders) headers << h;
  table_->setHorizontalHeaderLabels(headers);
  table_->verticalHeader()->hide();
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(table_, 1);

  auto* bottom = new QHBoxLayout;
  status_ = new QLabel;
  status_->setObjectName("HistoryStatus");
  bottom->addWidget(status_, 1);
  auto* close = new QPushButton("Close");
  close->setObjectName("HistoryClose");
  bottom->addWidget(close);
  layout->addLayout(bottom);

  connect(serial_, &QLineEdit::textChanged, this, [this] { Reload(); });
  connect(result_, &QComboBox::currentIndexChanged, this, [this] { Reload(); });
  connect(export_, &QPushButton::clicked, this, [this] { ExportCsv(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  Reload();
}

void THistoryDialog::Reload() {
  rows_.clear();
  TRecordFilter filter;
  const std::string serial = serial_->text().trimmed().toLocal8Bit().toStdString();
  if (!serial.empty()) filter.serial = serial;
  if (result_->currentIndex() > 0) filter.result = RecordResultOfName(result_->currentText().toStdString());
  filter.limit = kShownJobs;
  std::string error;
  std::error_code missing;
  if (record_.empty()) {
    status_->setText("The production record is switched off");
  } else if (!std::filesystem::exists(record_, missing)) {
    status_->setText(Text("No job recorded yet (" + record_.string() + ")"));
  } else if (auto record = CJobRecord::Open(record_, error, {.readOnly = true}); !record) {
    status_->setText(Text(error));
  } else if (!record->Query(filter, rows_, error)) {
    status_->setText(Text(error));
  } else {
    status_->setText(QString("%1 job(s) shown, newest first - %2").arg(rows_.size()).arg(Text(record_.string())));
  }
  table_->setRowCount(static_cast<int>(rows_.size()));
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    const TJobRow& r = rows_[static_cast<size_t>(i)];
    const std::string said = r.message.empty() ? r.detail : r.message;
    const std::string cells[] = {ShortTime(r.startedMs),
                                 r.job,
                                 r.port,
                                 r.serial,
                                 std::filesystem::path(r.fileName).filename().string(),
                                 RecordResultName(r.result),
                                 r.endedMs ? DurationText(r.durationMs) : "",
                                 said};
    for (int c = 0; c < static_cast<int>(std::size(cells)); ++c) {
      auto* item = new QTableWidgetItem(Text(cells[c]));
      if (c == 4) item->setToolTip(Text(r.fileName));
      table_->setItem(i, c, item);
    }
  }
  table_->resizeColumnsToContents();
  export_->setEnabled(!rows_.empty());
}

bool THistoryDialog::ExportCsv() {
  const std::string file = chooseCsv_ ? chooseCsv_() : std::string();
  if (file.empty()) return false;
  std::string text = RecordCsvHeader();
  for (const TJobRow& r : rows_) text += RecordCsvLine(r);
  std::string error;
  if (!WriteWhole(file, text, error)) {
    if (answerBox_) answerBox_(error, "Error", TBoxStyle::ErrorOk);
    return false;
  }
  status_->setText(QString("%1 job(s) exported to %2").arg(rows_.size()).arg(Text(file)));
  return true;
}
