#pragma once
// The History dialog: the production record's last jobs on this PC, newest
// first, filtered by serial and result, and exported to CSV as shown.

#include <QDialog>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/job_record.h"
#include "ui/message_box.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class THistoryDialog : public QDialog {
  Q_OBJECT

 public:
  // How many of the newest jobs are listed.
  static constexpr int kShownJobs = 500;

  // `chooseCsv` names the export file (empty: cancelled); `answerBox` says
  // what went wrong.
  THistoryDialog(std::filesystem::path record, std::function<std::string()> chooseCsv, TBoxAnswerer answerBox,
                 QWidget* parent = nullptr);

  // Reads the record again with the filters as they stand.
  void Reload();
  // Writes the rows shown to the file `chooseCsv` names; true when written.
  bool ExportCsv();
  const std::vector<TJobRow>& Rows() const { return rows_; }

 private:
  std::filesystem::path record_;
  std::function<std::string()> chooseCsv_;
  TBoxAnswerer answerBox_;
  QLineEdit* serial_ = nullptr;
  QComboBox* result_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* export_ = nullptr;
  std::vector<TJobRow> rows_;
};
