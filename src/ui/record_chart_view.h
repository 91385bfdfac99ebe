#pragma once
// The record's chart in the window: jobs per day by result and the day's
// median job time, laid out as the SVG file of `history --stats --plot` is,
// for the widget's own size, and painted again when that changes. Pointing
// at a bar or a point says what it stands for.

#include <QWidget>
#include <string>
#include <vector>

#include "archive/record_chart.h"

class TRecordChartView : public QWidget {
  Q_OBJECT

 public:
  explicit TRecordChartView(QWidget* parent = nullptr);

  // Shows `days` under `title`.
  void SetDays(std::vector<TDayCounts> days, std::string title);
  const std::vector<TDayCounts>& Days() const { return days_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  TRecordChart Layout() const;
  std::vector<TDayCounts> days_;
  std::string title_;
};
