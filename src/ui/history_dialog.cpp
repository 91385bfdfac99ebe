/*
 * Builds a dialog that lists jobs either from this PC's record file or from the line's server,
 * filtered by part of a serial and by result and capped at kShownJobs rows. ReloadList fills rows_
 * and matching_. FillTable then turns them into cells and records each column's natural width,
 * which FitColumns shrinks to the table's viewport, again on every viewport resize. The chart is
 * counted lazily: Reload marks it stale, and RefreshChart draws it only while its tab is current.
 * Export writes rows_ through a ".part" file that is renamed over the target.
 */
#include "ui/history_dialog.h"

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "archive/record_chart.h"
#include "archive/record_server.h"
#include "archive/record_server_place.h"
#include "archive/record_text.h"
#include "ui/eliding_label.h"
#include "ui/record_chart_view.h"
#include "ui/window_palette.h"
#include "ui/window_texts.h"

namespace {

QString Text(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

// When the text has at least 19 characters, keeps characters 0–9 and 11–18 joined by a space,
// dropping character 10 and anything past the nineteenth; a shorter text is returned unchanged.
std::string ShortTime(int64_t ms) {
  std::string t = UtcText(ms);
  return t.size() >= 19 ? t.substr(0, 10) + " " + t.substr(11, 8) : t;
}

const char* const kHeaders[] = {"Started (UTC)", "Job",     "Port",    "Serial", "File",  "Result",
                                "Duration",      "Message", "Reason",  "Note",   "Signer"};
// These indices must match positions in kHeaders (4 "File", 5 "Result", 7 "Message", 8 "Reason", 9
// "Note", 10 "Signer"), so reorder both together.
enum TColumn : int { kColFile = 4, kColResult = 5, kColMessage = 7, kColReason = 8, kColNote = 9, kColSigner = 10 };
constexpr int kDesignWidth = 980;
constexpr int kDesignHeight = 460;
constexpr int kNarrowestColumn = 60;
// AnsweredYes searches a row's detail for this text anywhere; the result column's yellow and its
// "done - answered Yes" text both rest on it.
constexpr char kAnsweredYesTo[] = "answered Yes to:";

// The record's texts may hold line breaks: a cell shows them as " / ".
std::string OneLine(const std::string& text) {
  // Each '\r' is dropped, so "a\r\nb" becomes "a / b" and a lone '\r' disappears.
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    line += text[i] == '\n' ? std::string(" / ") : std::string(1, text[i]);
  }
  return line;
}

// Who released an upload's firmware with the whole fingerprint, for the
// cell's tooltip; the cell itself shows the key's name.
std::string SignerCell(const TJobRow& r) {
  return r.signerFingerprint.empty() ? r.signer : r.signer + " (" + r.signerFingerprint + ")";
}

// Refused is not among these: its rows stay in the normal colour, and only its result cell turns
// yellow in FillTable.
bool Failed(TRecordResult result) {
  return result == TRecordResult::kFailed || result == TRecordResult::kBrokenOff ||
         result == TRecordResult::kInterrupted;
}

// The CSV appears whole or not at all: written beside its place, then renamed.
bool WriteWhole(const std::filesystem::path& file, const std::string& text, std::string& error) {
  // The temporary name is the target plus ".part" in the same directory, for example
  // "jobs.csv.part", so the rename stays on one filesystem.
  const std::filesystem::path part = file.string() + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) {
    error = part.string() + ": cannot be created";
    return false;
  }
  // Short-circuits: fflush and fsync run only after a complete fwrite, so the data is on disk
  // before the rename can make it visible.
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0 &&
                       fsync(fileno(f)) == 0;
  // The stream is closed whatever the write gave, so the handle is released on every path.
  const bool closed = std::fclose(f) == 0;
  std::error_code renameError;
  if (written && closed) std::filesystem::rename(part, file, renameError);
  // On any failure the ".part" file is removed and the error of that removal is ignored; an
  // existing target is not touched.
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
  // As designed where the screen has room; within the screen where it has not.
  const QSize room = (parent ? parent->screen() : QGuiApplication::primaryScreen())->availableGeometry().size();
  // For example, a 1366×768 available area gives min(980, 1346) × min(460, 728), the designed
  // 980×460.
  resize(std::min(kDesignWidth, room.width() - 20), std::min(kDesignHeight, room.height() - 40));
  auto* layout = new QVBoxLayout(this);
  auto* filters = new QHBoxLayout;
  filters->addWidget(new QLabel("Serial number:"));
  serial_ = new QLineEdit;
  serial_->setObjectName("HistorySerial");
  serial_->setPlaceholderText("all units, or any part of a serial");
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
  wholeLine_ = new QCheckBox("whole line");
  wholeLine_->setObjectName("HistoryWholeLine");
  const TRecordServerPlace server = ThisRecordServerPlace();
  if (server.configured) server_ = server.conninfo;
  // The box can only be ticked when a server is configured and its conninfo is non-empty.
  wholeLine_->setEnabled(!server_.empty());
  wholeLine_->setToolTip(server_.empty() ? QString::fromStdString(server.refusal.empty()
                                                                     ? "No line server is named (RecordServer=)"
                                                                     : server.refusal)
                                         : "The jobs of every station of the line, from " +
                                               QString::fromStdString(ShownServer(server_)));
  filters->addWidget(wholeLine_);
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
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideMiddle);
  // Its columns shrink to its width (their texts whole in their tooltips).
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The filter lets the dialog see the viewport's own resizes (see eventFilter).
  table_->viewport()->installEventFilter(this);
  chart_ = new TRecordChartView;
  tabs_ = new QTabWidget;
  tabs_->setObjectName("HistoryTabs");
  tabs_->addTab(table_, "Jobs");
  tabs_->addTab(chart_, "Chart");
  tabs_->setTabToolTip(1, "Every job per day by result, and the day's median job time");
  layout->addWidget(tabs_, 1);

  auto* bottom = new QHBoxLayout;
  status_ = new TElidingLabel;
  status_->setObjectName("HistoryStatus");
  bottom->addWidget(status_, 1);
  auto* resetShift = new QPushButton("Reset shift count");
  resetShift->setObjectName("HistoryResetShift");
  resetShift->setToolTip("Start the window's count of passed and failed uploads again at 0");
  bottom->addWidget(resetShift);
  auto* close = new QPushButton("Close");
  close->setObjectName("HistoryClose");
  bottom->addWidget(close);
  layout->addLayout(bottom);

  // The filters change the list only. The whole-line box changes the source, so it reloads the
  // chart too. A tab change draws the chart if it is stale.
  connect(serial_, &QLineEdit::textChanged, this, [this] { ReloadList(); });
  connect(result_, &QComboBox::currentIndexChanged, this, [this] { ReloadList(); });
  connect(wholeLine_, &QCheckBox::toggled, this, [this] { Reload(); });
  connect(tabs_, &QTabWidget::currentChanged, this, [this] { RefreshChart(); });
  connect(export_, &QPushButton::clicked, this, [this] { ExportCsv(); });
  connect(resetShift, &QPushButton::clicked, this, [this] { emit ShiftCountReset(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // The "Jobs" tab is current at construction, so the chart stays stale and uncounted until its
  // tab is first shown.
  Reload();
}

std::string THistoryDialog::ReasonOf(const TJobRow& row) {
  // Done and running rows have a reason only when they were let through by a Yes; other results
  // give detail, or message when detail is empty.
  if (row.result == TRecordResult::kDone || row.result == TRecordResult::kRunning)
    return AnsweredYes(row) ? OneLine(row.detail) : "";
  return OneLine(row.detail.empty() ? row.message : row.detail);
}

bool THistoryDialog::AnsweredYes(const TJobRow& row) { return row.detail.find(kAnsweredYesTo) != std::string::npos; }

void THistoryDialog::Reload() {
  ReloadList();
  chartStale_ = true;
  RefreshChart();
}

void THistoryDialog::ReloadList() {
  // Cleared first, so every failing branch leaves an empty table and a disabled Export button.
  rows_.clear();
  matching_ = 0;
  TRecordFilter filter;
  const std::string serial = serial_->text().trimmed().toLocal8Bit().toStdString();
  if (!serial.empty()) filter.serialPart = serial;
  // Index 0 is "all"; the other items were added from RecordResultName, so their text maps back
  // through RecordResultOfName.
  if (result_->currentIndex() > 0) filter.result = RecordResultOfName(result_->currentText().toStdString());
  // The limit caps rows_ while Count reports every match, hence the "N newest of M" text when M
  // exceeds N.
  filter.limit = kShownJobs;
  std::string error;
  std::error_code missing;
  if (wholeLine_->isChecked()) {
    if (ReadLine(filter, error)) {
      const QString shown =
          matching_ > static_cast<int64_t>(rows_.size())
              ? QString("%1 newest of %2 jobs of the whole line shown").arg(rows_.size()).arg(matching_)
              : QString("%1 job(s) of the whole line shown, newest first").arg(rows_.size());
      status_->SetWholeText(shown + " - " + Text(ShownServer(server_)));
    } else {
      status_->SetWholeText(Text("The line's server does not answer: " + error));
    }
  } else if (record_.empty()) {
    status_->SetWholeText("The production record is switched off");
  } else if (!std::filesystem::exists(record_, missing)) {
    status_->SetWholeText(Text("No job recorded yet (" + record_.string() + ")"));
  } else if (auto record = CJobRecord::Open(record_, error, {.readOnly = true}); !record) {
    status_->SetWholeText(Text(error));
  } else if (!record->Query(filter, rows_, error) || !record->Count(filter, matching_, error)) {
    status_->SetWholeText(Text(error));
  } else {
    const QString shown = matching_ > static_cast<int64_t>(rows_.size())
                              ? QString("%1 newest of %2 jobs shown").arg(rows_.size()).arg(matching_)
                              : QString("%1 job(s) shown, newest first").arg(rows_.size());
    status_->SetWholeText(shown + " - " + Text(record_.string()));
  }
  FillTable();
  export_->setEnabled(!rows_.empty());
}

void THistoryDialog::RefreshChart() {
  // Every job is counted, so the chart is drawn only when looked at.
  if (!chartStale_ || tabs_->currentWidget() != chart_) return;
  // Cleared before reading, so a failed read shows its error and is not retried until the next
  // Reload.
  chartStale_ = false;
  std::vector<TDayCounts> days;
  std::string error;
  std::error_code missing;
  if (wholeLine_->isChecked()) {
    constexpr int kLineConnectMs = 3000;
    // The deadline is the steady clock now plus 3 s; SteadyNowMs is also passed as the clock
    // against which it is checked.
    const auto line = CRecordServer::Open(server_, SteadyNowMs() + kLineConnectMs, SteadyNowMs, error);
    if (line && line->Days(std::nullopt, days, error))
      chart_->SetDays(std::move(days), "Jobs of the line");
    else
      chart_->SetDays({}, "The line's server does not answer: " + error);
    return;
  }
  std::vector<TJobRow> rows;
  // An off or not-yet-created record gives an empty chart with its normal title rather than an
  // error.
  if (record_.empty() || !std::filesystem::exists(record_, missing)) {
    chart_->SetDays({}, "Jobs of this PC");
  } else if (auto record = CJobRecord::Open(record_, error, {.readOnly = true});
             !record || !record->Query(TRecordFilter{}, rows, error)) {
    chart_->SetDays({}, error);
  } else {
    chart_->SetDays(DayCountsOf(rows), "Jobs of this PC");
  }
}

bool THistoryDialog::ReadLine(const TRecordFilter& filter, std::string& error) {
  // The operator waits for the answer, so the wait is short.
  constexpr int kLineConnectMs = 3000;
  const auto line = CRecordServer::Open(server_, SteadyNowMs() + kLineConnectMs, SteadyNowMs, error);
  // A Query that succeeded before a failing Count may have filled rows_, hence the clear.
  if (!line || !line->Query(filter, rows_, error) || !line->Count(filter, matching_, error)) {
    rows_.clear();
    matching_ = 0;
    return false;
  }
  return true;
}

void THistoryDialog::FillTable() {
  table_->setRowCount(static_cast<int>(rows_.size()));
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    const TJobRow& r = rows_[static_cast<size_t>(i)];
    // What the job said: its message, or its detail when the message is empty.
    const std::string said = r.message.empty() ? r.detail : r.message;
    // whole[] holds each cell's full text for its tooltip. Duration is empty while endedMs is
    // zero.
    const std::string whole[] = {ShortTime(r.startedMs),
                                 r.job,
                                 r.port,
                                 r.serial,
                                 r.fileName,
                                 RecordResultName(r.result),
                                 r.endedMs ? DurationText(r.durationMs) : "",
                                 said,
                                 ReasonOf(r).empty() ? "" : (r.detail.empty() ? said : r.detail),
                                 r.note,
                                 SignerCell(r)};
    for (int c = 0; c < static_cast<int>(std::size(whole)); ++c) {
      // The File column shows only the file's name (the full path is in the tooltip). Reason and
      // Signer are overwritten below with their short forms.
      std::string shown = c == kColFile ? std::filesystem::path(r.fileName).filename().string() : OneLine(whole[c]);
      if (c == kColReason) shown = ReasonOf(r);
      if (c == kColSigner) shown = r.signer;
      auto* item = new QTableWidgetItem(Text(shown));
      // A cell cut short to its column says the whole of it when pointed at.
      if (!whole[c].empty()) item->setToolTip(Text(whole[c]));
      if (Failed(r.result)) item->setForeground(kRed);
      table_->setItem(i, c, item);
    }
    if (AnsweredYes(r) || r.result == TRecordResult::kRefused) table_->item(i, kColResult)->setBackground(kYellow);
    // Only the shown text changes; the tooltip still carries RecordResultName.
    if (AnsweredYes(r) && r.result == TRecordResult::kDone)
      table_->item(i, kColResult)->setText(QString("done - answered Yes"));
  }
  // The natural widths are stored before fitting, so each later FitColumns starts from them and
  // columns can widen again when the window grows.
  table_->resizeColumnsToContents();
  contentWidths_.clear();
  for (int c = 0; c < table_->columnCount(); ++c) contentWidths_.push_back(table_->columnWidth(c));
  FitColumns();
}

void THistoryDialog::FitColumns() {
  const int room = table_->viewport()->width();
  std::vector<int> widths = contentWidths_;
  // Before FillTable has recorded widths the vector is empty and nothing is changed.
  if (widths.size() != static_cast<size_t>(table_->columnCount())) return;
  int total = 0;
  for (const int w : widths) total += w;
  // The long texts give way first, the widest of them each time; then, on
  // a screen narrower still, every column in proportion.
  const int shrinkable[] = {kColReason, kColMessage, kColFile, kColNote};
  while (total > room) {
    int* widest = nullptr;
    for (const int c : shrinkable)
      if (!widest || widths[static_cast<size_t>(c)] > *widest) widest = &widths[static_cast<size_t>(c)];
    // The widest shrinkable column is already at 60 or less, so all four are; proportional scaling
    // takes over.
    if (*widest <= kNarrowestColumn) break;
    // Takes at most the excess and at most a third of the column, never below 60, and at least 1.
    // Example: room 800, total 1000, Reason 400: cut = min(200, 400 − max(60, 266)) = 134, leaving
    // Reason at 266 and the total at 866.
    const int cut = std::max(1, std::min(total - room, *widest - std::max(kNarrowestColumn, *widest * 2 / 3)));
    *widest -= cut;
    total -= cut;
  }
  if (total > room && total > 0) {
    // Integer scaling with a floor of 30 pixels: with total 1000 and room 800, a 100-pixel column
    // becomes 80.
    for (int& w : widths) w = std::max(kNarrowestColumn / 2, w * room / total);
  }
  for (int c = 0; c < table_->columnCount(); ++c) table_->setColumnWidth(c, widths[static_cast<size_t>(c)]);
}

// The table's own width is known only once the dialog's layout has placed
// it: the columns follow the table, not the dialog.
bool THistoryDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_->viewport() && event->type() == QEvent::Resize) FitColumns();
  return QDialog::eventFilter(watched, event);
}

bool THistoryDialog::ExportCsv() {
  // An empty chooser or an empty name counts as cancelled: false, with no message.
  std::string file = chooseCsv_ ? chooseCsv_() : std::string();
  if (file.empty()) return false;
  // "jobs" becomes "jobs.csv"; "jobs.txt" is kept as named.
  if (std::filesystem::path(file).extension().empty()) file += ".csv";
  std::string text = RecordCsvHeader();
  for (const TJobRow& r : rows_) text += RecordCsvLine(r);
  std::string error;
  if (!WriteWhole(file, text, error)) {
    // The error box appears only when an answerer was given; the status line keeps its previous
    // text.
    if (answerBox_) answerBox_(error, window_text::kError, TBoxStyle::ErrorOk);
    return false;
  }
  status_->SetWholeText(QString("%1 job(s) exported to %2").arg(rows_.size()).arg(Text(file)));
  return true;
}
