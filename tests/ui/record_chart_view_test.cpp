// The History dialog's chart painted offscreen: each day's bar is as many
// pixels high as its count asks, at the widget's size, in the result's colour.

#include <QImage>

#include "ui/record_chart_view.h"
#include "window_fixture.h"

namespace {

// The pixels of `colour` in the column at `x`.
int ColumnHeight(const QImage& image, int x, QColor colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) n += image.pixelColor(x, y) == colour;
  return n;
}

TEST(RecordChartView, BarsArePaintedAsHighAsTheirCountsAtEverySize) {
  TestApplication();
  const std::vector<TDayCounts> days = {{"2026-12-13", {{"done", 2}}, 1000},
                                        {"2026-12-14", {{"done", 4}, {"failed", 2}}, 3000},
                                        {"2026-12-15", {{"failed", 1}}, -1}};
  const QColor done("#2e9e3e"), failed("#d62728");
  for (const QSize size : {QSize(kChartSvgWidth, kChartSvgHeight), QSize(500, 300), QSize(1200, 700)}) {
    SCOPED_TRACE(size.width());
    TRecordChartView view;
    view.SetDays(days, "Jobs of this PC");
    view.resize(size);
    QImage image(size, QImage::Format_RGB32);
    view.render(&image);
    // Where each day's bar stands, from the same layout the painting follows.
    const TRecordChart chart = LayOutRecordChart(days, "Jobs of this PC", size.width(), size.height());
    ASSERT_EQ(chart.bars.size(), 4u);
    const auto middle = [&](size_t bar) {
      return static_cast<int>(chart.bars[bar].x + chart.bars[bar].width / 2);
    };
    const double oneJob = ColumnHeight(image, middle(0), done) / 2.0;
    EXPECT_GT(oneJob, 10) << "a job is seen";
    // A bar's edges fall on whole pixels: each may be one off.
    const auto near = [&](int pixels, int jobs) { return std::abs(pixels - jobs * oneJob) <= 2; };
    EXPECT_PRED2(near, ColumnHeight(image, middle(1), done), 4);
    EXPECT_PRED2(near, ColumnHeight(image, middle(1), failed), 2);
    EXPECT_PRED2(near, ColumnHeight(image, middle(3), failed), 1);
    EXPECT_EQ(ColumnHeight(image, middle(3), done), 0);
  }
}

}  // namespace
