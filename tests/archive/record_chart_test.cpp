// The chart's numbers and its layout: days are UTC days, the median is of
// ended jobs only, each day's bar is a stack as high as its count, and no
// shape leaves the canvas, however many days or however small the canvas.

#include <gtest/gtest.h>

#include "archive/record_chart.h"
#include "archive/record_text.h"

namespace {

// endedMs of 0 marks a job that never ended; otherwise the end is the start plus the duration.
TJobRow Job(const char* startedUtc, TRecordResult result, int64_t durationMs, bool ended = true) {
  TJobRow row;
  row.startedMs = *ParseUtcText(startedUtc);
  row.result = result;
  row.durationMs = durationMs;
  row.endedMs = ended ? row.startedMs + durationMs : 0;
  return row;
}

using TCounts = std::vector<std::pair<std::string, int64_t>>;

// Worked medians: on the 13th only the jobs of 1000 and 3000 ms ended, and the middle of the two
// is 2000; on the 14th, 500, 700 and 4000 give 700. The 15th has no jobs, so only three days come
// back, and results within a day come in name order.
TEST(RecordChartDays, JobsAreCountedPerUtcDayAndResultWithTheMedianOfEndedJobs) {
  const std::vector<TJobRow> rows = {
      Job("2026-12-13T23:59:59", TRecordResult::kDone, 1000),
      Job("2026-12-13T08:00", TRecordResult::kFailed, 3000),
      Job("2026-12-13T09:00", TRecordResult::kDone, 9000, false),  // never ended: counted, not timed
      Job("2026-12-14T00:00", TRecordResult::kDone, 500),
      Job("2026-12-14T01:00", TRecordResult::kDone, 700),
      Job("2026-12-14T02:00", TRecordResult::kBrokenOff, 4000),
      Job("2026-12-16T10:00", TRecordResult::kRunning, 0, false),
  };
  const std::vector<TDayCounts> days = DayCountsOf(rows);
  ASSERT_EQ(days.size(), 3u) << "a day without jobs has no bar";
  EXPECT_EQ(days[0].day, "2026-12-13");
  EXPECT_EQ(days[0].perResult, (TCounts{{"done", 2}, {"failed", 1}}));
  EXPECT_EQ(days[0].medianDurationMs, 2000) << "the two ended jobs' middle";
  EXPECT_EQ(days[1].day, "2026-12-14");
  EXPECT_EQ(days[1].perResult, (TCounts{{"broken off", 1}, {"done", 2}}));
  EXPECT_EQ(days[1].medianDurationMs, 700);
  EXPECT_EQ(days[2].perResult, (TCounts{{"running", 1}}));
  EXPECT_EQ(days[2].medianDurationMs, -1) << "no ended job, no time";
}

// The bars of one day, bottom up.
std::vector<TChartBox> BarsOf(const TRecordChart& chart, const std::string& day) {
  std::vector<TChartBox> bars;
  for (const TChartBox& b : chart.bars)
    if (b.tip.rfind(day, 0) == 0) bars.push_back(b);
  return bars;
}

TEST(RecordChartLayout, EachDaysBarIsAStackAsHighAsItsCount) {
  const std::vector<TDayCounts> days = {{"2026-12-13", {{"done", 2}}, 1000},
                                        {"2026-12-14", {{"done", 4}, {"failed", 2}}, 3000}};
  const TRecordChart chart = LayOutRecordChart(days, "Jobs", kChartSvgWidth, kChartSvgHeight);
  const auto first = BarsOf(chart, "2026-12-13"), second = BarsOf(chart, "2026-12-14");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].tip, "2026-12-14 done: 4");
  EXPECT_EQ(second[1].tip, "2026-12-14 failed: 2");
  // Heights follow counts, so four "done" stand twice as high as two.
  EXPECT_DOUBLE_EQ(second[0].height, 2 * first[0].height);
  EXPECT_DOUBLE_EQ(second[1].height, first[0].height);
  // y grows downward, so the failed box sits directly on top of the done box.
  EXPECT_DOUBLE_EQ(second[1].y + second[1].height, second[0].y) << "stacked without a gap";
  EXPECT_DOUBLE_EQ(first[0].y + first[0].height, second[0].y + second[0].height) << "on one axis";
  ASSERT_EQ(chart.medians.size(), 2u);
  EXPECT_LT(chart.medians[1].y, chart.medians[0].y) << "the slower day stands higher";
  EXPECT_GT(chart.medians[0].y, second[0].y + second[0].height) << "the time is below the counts";
  ASSERT_EQ(chart.legend.size(), 2u);
  // The first legend swatch shares the colour of the "done" bars.
  EXPECT_EQ(chart.legend[0].colour, second[0].colour);
  EXPECT_NE(chart.legend[0].colour, chart.legend[1].colour);
}

TEST(RecordChartLayout, NoShapeLeavesTheCanvas) {
  std::vector<TDayCounts> year;
  // Each day is 2026-01-01 plus d times 86400000 ms, cut to its date; the counts vary with d so
  // that the stacks differ in height.
  for (int d = 0; d < 365; ++d)
    year.push_back({UtcText(*ParseUtcText("2026-01-01") + d * 86400000LL).substr(0, 10),
                    {{"done", 1 + d % 7}, {"failed", d % 3}, {"interrupted", d % 2}},
                    1000 + 10 * d});
  struct TCase {
    const char* what;
    std::vector<TDayCounts> days;
    int width, height;
  };
  const TCase cases[] = {
      {"a year in the file", year, kChartSvgWidth, kChartSvgHeight},
      {"a year on the smallest canvas", year, 400, 240},
      {"one day, wide", {year[0]}, 1600, 900},
      {"no jobs", {}, 400, 240},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TRecordChart chart = LayOutRecordChart(c.days, "Jobs of the line", c.width, c.height);
    // Points on the canvas edge still count as inside.
    const auto inside = [&](double x, double y) { return x >= 0 && y >= 0 && x <= c.width && y <= c.height; };
    for (const auto* boxes : {&chart.bars, &chart.legend})
      for (const TChartBox& b : *boxes)
        EXPECT_TRUE(inside(b.x, b.y) && inside(b.x + b.width, b.y + b.height)) << b.tip;
    for (const TChartPoint& p : chart.medians) EXPECT_TRUE(inside(p.x, p.y)) << p.tip;
    for (const TChartLabel& l : chart.labels) EXPECT_TRUE(inside(l.x, l.y)) << l.text;
    // Bars appear exactly when there are days; no jobs gives no bars.
    EXPECT_EQ(chart.bars.empty(), c.days.empty());
  }
}

TEST(RecordChartSvg, TheFileHoldsTheLaidOutShapes) {
  const std::vector<TDayCounts> days = {{"2026-12-13", {{"done", 2}, {"refused", 1}}, 1500}};
  // The title holds '<' and '>' so the test can check that they are escaped.
  const std::string svg = RecordChartSvg(days, "Jobs of <this> PC");
  const auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
    return n;
  };
  // The file must begin with the XML declaration and, as the last check shows, end with the
  // closing svg tag and a newline.
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  // The one day's median is the single circle, and the title appears escaped exactly once.
  EXPECT_EQ(count("<rect "), 1u + 2 + 2) << "the background, two bars, two swatches";
  EXPECT_EQ(count("<circle "), 1u);
  EXPECT_EQ(count("Jobs of &lt;this&gt; PC"), 1u) << svg;
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

}  // namespace
