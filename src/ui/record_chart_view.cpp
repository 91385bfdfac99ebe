/*
 * Paints a record chart laid out by LayOutRecordChart at the widget's current size, and answers
 * tooltips from that same layout. SetDays stores the days and title and schedules a repaint.
 * paintEvent and event each compute the layout afresh, so the drawing and the tooltip hit tests
 * always use the same geometry for the current size.
 */
#include "ui/record_chart_view.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {

QColor ColourOf(const std::string& hex) { return QColor(QString::fromStdString(hex)); }

QRectF RectOf(const TChartBox& b) { return QRectF(b.x, b.y, b.width, b.height); }

void DrawLabel(QPainter& painter, const TChartLabel& label) {
  QFont font = painter.font();
  font.setPixelSize(label.pixelSize);
  painter.setFont(font);
  const QString text = QString::fromStdString(label.text);
  const double width = painter.fontMetrics().horizontalAdvance(text);
  double x = label.x;
  // The anchor shifts x. Middle centres the text on x; end right-aligns it, so a 40 px wide label
  // at x 100 starts at 60. y is the text's baseline.
  if (label.anchor == TChartAnchor::kMiddle) x -= width / 2;
  if (label.anchor == TChartAnchor::kEnd) x -= width;
  painter.drawText(QPointF(x, label.y), text);
}

constexpr double kPointRadius = 2.5;

}  // namespace

TRecordChartView::TRecordChartView(QWidget* parent) : QWidget(parent) {
  setObjectName("HistoryChart");
  setMouseTracking(true);
}

void TRecordChartView::SetDays(std::vector<TDayCounts> days, std::string title) {
  days_ = std::move(days);
  title_ = std::move(title);
  // update() only schedules a repaint; the layout is computed when painting happens.
  update();
}

// The preferred size matches the chart's SVG size.
QSize TRecordChartView::sizeHint() const { return QSize(kChartSvgWidth, kChartSvgHeight); }
QSize TRecordChartView::minimumSizeHint() const { return QSize(400, 240); }

TRecordChart TRecordChartView::Layout() const { return LayOutRecordChart(days_, title_, width(), height()); }

void TRecordChartView::paintEvent(QPaintEvent*) {
  // Drawing order sets what lies on top: background, axes, bars, legend boxes, labels, then the
  // median line and its dots.
  const TRecordChart chart = Layout();
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  painter.setPen(QPen(QColor("#444444"), 1));
  for (const TChartLine& l : chart.axes) painter.drawLine(QPointF(l.x1, l.y1), QPointF(l.x2, l.y2));
  for (const TChartBox& b : chart.bars) painter.fillRect(RectOf(b), ColourOf(b.colour));
  for (const TChartBox& b : chart.legend) painter.fillRect(RectOf(b), ColourOf(b.colour));
  painter.setPen(Qt::black);
  for (const TChartLabel& label : chart.labels) DrawLabel(painter, label);

  // Antialiasing is switched on only here, so the axes, boxes and labels above are drawn without
  // it.
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor median(kChartMedianColour);
  QPainterPath line;
  for (const TChartPoint& p : chart.medians)
    line.isEmpty() ? line.moveTo(p.x, p.y) : line.lineTo(p.x, p.y);
  painter.strokePath(line, QPen(median, 1.5));
  painter.setPen(Qt::NoPen);
  painter.setBrush(median);
  for (const TChartPoint& p : chart.medians) painter.drawEllipse(QPointF(p.x, p.y), kPointRadius, kPointRadius);
}

bool TRecordChartView::event(QEvent* event) {
  // Every event other than a tooltip goes to QWidget unchanged.
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QPointF at = help->pos();
  const TRecordChart chart = Layout();
  std::string tip;
  for (const TChartBox& b : chart.bars)
    if (RectOf(b).contains(at)) tip = b.tip;
  for (const TChartPoint& p : chart.medians)
    if (QLineF(at, QPointF(p.x, p.y)).length() <= kPointRadius + 3) tip = p.tip;
  // With nothing under the pointer any shown tip is hidden. Returning true marks the tooltip event
  // as handled either way.
  if (tip.empty())
    QToolTip::hideText();
  else
    QToolTip::showText(help->globalPos(), QString::fromStdString(tip), this);
  return true;
}
