/*
 * Turns job rows into a two-part chart of jobs per day and median job time. DayCountsOf groups
 * rows by day into counts per result name and a median duration; LayOutRecordChart places boxes,
 * axis lines, median points and text labels in pixels for a given width and height; RecordChartSvg
 * writes such a layout as SVG text. Results are taken in name order everywhere, so each bar stacks
 * them the same way and the legend lists them in that order.
 */
#include "archive/record_chart.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "archive/record_text.h"

namespace {

// The margins hold the scales (left), the legend (right), the title (top)
// and the day names (bottom); what is left goes to the two plots, the count
// of jobs twice as high as the time.
constexpr double kLeft = 64, kRight = 150, kTop = 40, kBottom = 30;
// The plot height is split 200:50:350-parts among bars, gap and time; for height 420 the plots get
// 350 px, so bars 200, gap 50 and time 100.
constexpr double kBarsShare = 200.0 / 350, kGapShare = 50.0 / 350, kTimeShare = 100.0 / 350;
// A day is named under the axis when its name has this much room.
constexpr double kDayNameWidth = 70;
// A few days' bars are no wider than this: a bar reads as a count, not an area.
constexpr double kWidestBar = 48;

// A colour per result that reads the same in every chart.
const char* ColourOf(const std::string& result) {
  // A result name not in this table gets the fallback colour below.
  static const std::map<std::string, const char*> colours = {
      {"done", "#2e9e3e"},    {"failed", "#d62728"},      {"broken off", "#ff8c1a"},
      {"refused", "#b8a000"}, {"interrupted", "#7f7f7f"}, {"running", "#1f77b4"}};
  const auto it = colours.find(result);
  return it == colours.end() ? "#9467bd" : it->second;
}

// Returns -1 for no values, marking a day with no timed job; an even count averages the two middle
// values with integer division, so {10,20,30,40} gives 25.
int64_t Median(std::vector<int64_t> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The results that occur on any day, by name.
std::vector<std::string> ResultsOf(const std::vector<TDayCounts>& days) {
  // Names are collected once each, then sorted, which fixes the stacking order of every bar.
  std::vector<std::string> results;
  for (const TDayCounts& d : days)
    for (const auto& [result, n] : d.perResult)
      if (std::find(results.begin(), results.end(), result) == results.end()) results.push_back(result);
  std::sort(results.begin(), results.end());
  return results;
}

int64_t MostJobs(const std::vector<TDayCounts>& days) {
  // Starting at 1 keeps the later division by this value away from zero.
  int64_t most = 1;
  for (const TDayCounts& d : days) {
    int64_t total = 0;
    for (const auto& [result, n] : d.perResult) total += n;
    most = std::max(most, total);
  }
  return most;
}

int64_t SlowestMedian(const std::vector<TDayCounts>& days) {
  // Also floored at 1; a day's median of -1 never raises it.
  int64_t slowest = 1;
  for (const TDayCounts& d : days) slowest = std::max(slowest, d.medianDurationMs);
  return slowest;
}

// Escapes the characters that would break element text or a double-quoted attribute.
std::string Xml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// One decimal place: 12.345 becomes "12.3".
std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// kStart and any value not named here both give "start".
const char* AnchorName(TChartAnchor anchor) {
  switch (anchor) {
    case TChartAnchor::kMiddle:
      return "middle";
    case TChartAnchor::kEnd:
      return "end";
    case TChartAnchor::kStart:
      break;
  }
  return "start";
}

// A non-empty tip becomes a title child, which SVG viewers show when hovering over the box.
std::string SvgBox(const TChartBox& b) {
  return "<rect x=\"" + Num(b.x) + "\" y=\"" + Num(b.y) + "\" width=\"" + Num(b.width) + "\" height=\"" +
         Num(b.height) + "\" fill=\"" + b.colour + "\">" + (b.tip.empty() ? "" : "<title>" + Xml(b.tip) + "</title>") +
         "</rect>\n";
}

}  // namespace

std::vector<TDayCounts> DayCountsOf(const std::vector<TJobRow>& rows) {
  std::map<std::string, std::map<std::string, int64_t>> counts;
  std::map<std::string, std::vector<int64_t>> durations;
  for (const TJobRow& r : rows) {
    // Rows are grouped by the first ten characters of the UTC text of their start; the map keeps
    // the days in ascending order of that text.
    const std::string day = UtcText(r.startedMs).substr(0, 10);
    ++counts[day][RecordResultName(r.result)];
    // Rows with an endedMs of 0 are counted but add no duration.
    if (r.endedMs) durations[day].push_back(r.durationMs);
  }
  std::vector<TDayCounts> days;
  for (const auto& [day, perResult] : counts)
    days.push_back(TDayCounts{day, {perResult.begin(), perResult.end()}, Median(durations[day])});
  return days;
}

TRecordChart LayOutRecordChart(const std::vector<TDayCounts>& days, const std::string& title, int width, int height) {
  TRecordChart chart;
  chart.width = width;
  chart.height = height;
  chart.labels.push_back({kLeft, 22, title, TChartAnchor::kStart, 14});
  // Floors keep every share and the plot width positive when the chart is smaller than its
  // margins.
  const double plots = std::max(3.0, height - kTop - kBottom);
  const double barsHeight = plots * kBarsShare, timeHeight = plots * kTimeShare;
  const double plotWidth = std::max(1.0, width - kLeft - kRight);
  const double barsBottom = kTop + barsHeight, timeTop = barsBottom + plots * kGapShare,
               timeBottom = timeTop + timeHeight;
  if (days.empty()) {
    // With no days only the title and this notice are laid out, so the chart has no axes.
    chart.labels.push_back({width / 2.0, kTop + barsHeight / 2, "no jobs", TChartAnchor::kMiddle, 14});
    return chart;
  }

  const int64_t most = MostJobs(days), slowest = SlowestMedian(days);
  const std::vector<std::string> results = ResultsOf(days);
  // Each day gets an equal slot; the bar fills 70% of it, clamped to 1..48 px: 700 px over 5 days
  // gives slot 140 and bar 48, over 1000 days slot 0.7 and bar 1.
  const double slot = plotWidth / static_cast<double>(days.size());
  const double bar = std::clamp(slot * 0.7, 1.0, kWidestBar);

  // Axes and their largest values.
  chart.axes = {{kLeft, barsBottom, kLeft + plotWidth, barsBottom},
                {kLeft, kTop, kLeft, barsBottom},
                {kLeft, timeBottom, kLeft + plotWidth, timeBottom},
                {kLeft, timeTop, kLeft, timeBottom}};
  chart.labels.push_back({kLeft - 6, kTop + 10, std::to_string(most), TChartAnchor::kEnd, 11});
  chart.labels.push_back({kLeft - 6, barsBottom, "0", TChartAnchor::kEnd, 11});
  chart.labels.push_back({kLeft, kTop - 6, "jobs per day", TChartAnchor::kStart, 11});
  chart.labels.push_back({kLeft - 6, timeTop + 10, DurationText(slowest), TChartAnchor::kEnd, 11});
  chart.labels.push_back({kLeft - 6, timeBottom, "0", TChartAnchor::kEnd, 11});
  chart.labels.push_back({kLeft, timeTop - 6, "median job time", TChartAnchor::kStart, 11});

  // Names are placed on every n-th day so they are at least kDayNameWidth apart: a slot of 30
  // gives 70/30 = 2, plus 1, so every third day, 90 px apart.
  const size_t every = std::max<size_t>(1, static_cast<size_t>(kDayNameWidth / slot) + 1);
  for (size_t i = 0; i < days.size(); ++i) {
    const TDayCounts& d = days[i];
    // Centres the bar in its slot.
    const double x = kLeft + slot * static_cast<double>(i) + (slot - bar) / 2;
    double y = barsBottom;
    // Segments stack upward in result order; y falls because SVG y grows downward.
    for (const std::string& result : results) {
      for (const auto& [name, n] : d.perResult) {
        if (name != result || n == 0) continue;
        // Heights scale against the busiest day: bars 200 px, most 10, n 3 gives 60 px.
        const double h = barsHeight * static_cast<double>(n) / static_cast<double>(most);
        y -= h;
        chart.bars.push_back({x, y, bar, h, ColourOf(result), d.day + " " + result + ": " + std::to_string(n)});
      }
    }
    // A day with no median gets no point, so the polyline joins its neighbours across it.
    if (d.medianDurationMs >= 0)
      chart.medians.push_back(
          {x + bar / 2, timeBottom - timeHeight * static_cast<double>(d.medianDurationMs) / static_cast<double>(slowest),
           d.day + " median " + DurationText(d.medianDurationMs)});
    // Some days are named under the axis: as many as fit, and the last.
    if (i % every == 0 || i + 1 == days.size())
      chart.labels.push_back({x + bar / 2, timeBottom + 16, d.day, TChartAnchor::kMiddle, 10});
  }

  // Legend rows are 16 px apart; each box starts 9 px above its label's baseline so it sits level
  // with the 11 px text.
  double legendY = kTop + 10;
  for (const std::string& result : results) {
    chart.legend.push_back({width - kRight + 16, legendY - 9, 10, 10, ColourOf(result), result});
    chart.labels.push_back({width - kRight + 32, legendY, result, TChartAnchor::kStart, 11});
    legendY += 16;
  }
  return chart;
}

std::string RecordChartSvg(const TRecordChart& chart) {
  const std::string w = std::to_string(chart.width), h = std::to_string(chart.height);
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
                    "\" font-family=\"sans-serif\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  if (!chart.axes.empty()) {
    svg += "<g stroke=\"#444\" stroke-width=\"1\">\n";
    for (const TChartLine& l : chart.axes)
      svg += "<line x1=\"" + Num(l.x1) + "\" y1=\"" + Num(l.y1) + "\" x2=\"" + Num(l.x2) + "\" y2=\"" + Num(l.y2) +
             "\"/>\n";
    svg += "</g>\n";
  }
  // Elements are painted in the order written, so bars and median points cover labels.
  for (const TChartLabel& t : chart.labels)
    svg += "<text x=\"" + Num(t.x) + "\" y=\"" + Num(t.y) + "\" font-size=\"" + std::to_string(t.pixelSize) +
           "\" text-anchor=\"" + AnchorName(t.anchor) + "\">" + Xml(t.text) + "</text>\n";
  for (const TChartBox& b : chart.bars) svg += SvgBox(b);
  std::string line;
  // The polyline uses the same points as the circles, in day order.
  for (const TChartPoint& p : chart.medians) {
    line += (line.empty() ? "" : " ") + Num(p.x) + "," + Num(p.y);
    svg += "<circle cx=\"" + Num(p.x) + "\" cy=\"" + Num(p.y) + "\" r=\"2.5\" fill=\"" + kChartMedianColour +
           "\"><title>" + Xml(p.tip) + "</title></circle>\n";
  }
  if (!line.empty())
    svg += std::string("<polyline fill=\"none\" stroke=\"") + kChartMedianColour + "\" stroke-width=\"1.5\" points=\"" +
           line + "\"/>\n";
  // Each legend box is copied so that its tip can be dropped without changing the chart.
  for (TChartBox b : chart.legend) {
    b.tip.clear();  // the name stands beside it
    svg += SvgBox(b);
  }
  return svg + "</svg>\n";
}

// Lays out at the fixed SVG size and writes the result.
std::string RecordChartSvg(const std::vector<TDayCounts>& days, const std::string& title) {
  return RecordChartSvg(LayOutRecordChart(days, title, kChartSvgWidth, kChartSvgHeight));
}
