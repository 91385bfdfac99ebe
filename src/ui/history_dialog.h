#pragma once
// The History dialog: the production record's last jobs on this PC, newest
// first, filtered by part of a serial and by result, and exported to CSV as
// shown. Refused and failed rows say why; failed rows are red, and an upload
// let through by a Yes to a protecting question is marked. Its chart shows
// every job of the record (or of the line) per day by result and the day's
// median job time.

#include <QDialog>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/job_record.h"
#include "ui/message_box.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class TRecordChartView;
class TElidingLabel;

class THistoryDialog : public QDialog {
  Q_OBJECT

 public:
  // How many of the newest jobs are listed.
  static constexpr int kShownJobs = 500;

  // `chooseCsv` names the export file (empty: cancelled); `answerBox` says
  // what went wrong.
  THistoryDialog(std::filesystem::path record, std::function<std::string()> chooseCsv, TBoxAnswerer answerBox,
                 QWidget* parent = nullptr);

  // Reads the record again: the list with the filters as they stand, and
  // the chart when it is shown.
  void Reload();
  // Writes the rows shown to the file `chooseCsv` names (".csv" added to a
  // name without an extension); true when written.
  bool ExportCsv();
  const std::vector<TJobRow>& Rows() const { return rows_; }
  // How many rows the filters match: more than Rows() when capped.
  int64_t Matching() const { return matching_; }
  // The chart as last drawn: of this PC's record or of the whole line.
  const TRecordChartView* Chart() const { return chart_; }

  // The History column of a row: why it was refused or failed, or the Yes it
  // was let through with; one line (the whole text is the cell's tooltip).
  static std::string ReasonOf(const TJobRow& row);
  // An upload that went on after a Yes to a protecting question.
  static bool AnsweredYes(const TJobRow& row);

 signals:
  // The operator reset the shift's count of passed and failed uploads.
  void ShiftCountReset();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The list alone: the filters leave the chart as it is.
  void ReloadList();
  void FillTable();
  // Counts the chart's days again when its tab is shown and its rows may have changed.
  void RefreshChart();
  // The line's rows into rows_; false with `error` set when the server cannot answer.
  bool ReadLine(const TRecordFilter& filter, std::string& error);
  // The columns shrink to the table's width instead of scrolling sideways.
  void FitColumns();
  std::filesystem::path record_;
  std::function<std::string()> chooseCsv_;
  TBoxAnswerer answerBox_;
  QLineEdit* serial_ = nullptr;
  QComboBox* result_ = nullptr;
  // The rows of every station of the line, from its server; off without one.
  QCheckBox* wholeLine_ = nullptr;
  std::string server_;  // the line's server (libpq), empty when none is named
  QTabWidget* tabs_ = nullptr;
  QTableWidget* table_ = nullptr;
  TRecordChartView* chart_ = nullptr;
  bool chartStale_ = true;  // the rows it counts may have changed since it was drawn
  TElidingLabel* status_ = nullptr;
  QPushButton* export_ = nullptr;
  std::vector<TJobRow> rows_;
  int64_t matching_ = 0;
  std::vector<int> contentWidths_;  // each column as wide as its texts
};
