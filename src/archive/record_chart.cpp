#include "archive/record_chart.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "archive/record_text.h"

namespace {

constexpr int kWidth = 760, kHeight = 420;
constexpr int kLeft = 64, kRight = 150, kTop = 40;
constexpr int kBarsHeight = 200, kGap = 50, kTimeHeight = 100;

// A colour per result that reads the same in every chart.
const char* ColourOf(const std::string& result) {
  static const std::map<std::string, const char*> colours = {
      {"done", "#2e9e3e"},    {"failed", "#d62728"},      {"broken off", "#ff8c1a"},
      {"refused", "#b8a000"}, {"interrupted", "#7f7f7f"}, {"running", "#1f77b4"}};
  const auto it = colours.find(result);
  return it == colours.end() ? "#9467bd" : it->second;
}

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

std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

std::string Text(double x, double y, const std::string& text, const char* anchor = "start", int size = 11) {
  return "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" font-size=\"" + std::to_string(size) +
         "\" text-anchor=\"" + anchor + "\">" + Xml(text) + "</text>\n";
}

int64_t Median(std::vector<int64_t> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

std::vector<TDayCounts> DayCountsOf(const std::vector<TJobRow>& rows) {
  std::map<std::string, std::map<std::string, int64_t>> counts;
  std::map<std::string, std::vector<int64_t>> durations;
  for (const TJobRow& r : rows) {
    const std::string day = UtcText(r.startedMs).substr(0, 10);
    ++counts[day][RecordResultName(r.result)];
    if (r.endedMs) durations[day].push_back(r.durationMs);
  }
  std::vector<TDayCounts> days;
  for (const auto& [day, perResult] : counts)
    days.push_back(TDayCounts{day, {perResult.begin(), perResult.end()}, Median(durations[day])});
  return days;
}

std::string RecordChartSvg(const std::vector<TDayCounts>& days, const std::string& title) {
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) + "\" viewBox=\"0 0 " +
                    std::to_string(kWidth) + " " + std::to_string(kHeight) +
                    "\" font-family=\"sans-serif\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += Text(kLeft, 22, title, "start", 14);
  const int plotWidth = kWidth - kLeft - kRight;
  const int barsBottom = kTop + kBarsHeight, timeTop = barsBottom + kGap, timeBottom = timeTop + kTimeHeight;
  if (days.empty()) return svg + Text(kWidth / 2.0, kTop + kBarsHeight / 2.0, "no jobs", "middle", 14) + "</svg>\n";

  int64_t most = 1, slowest = 1;
  std::vector<std::string> results;
  for (const TDayCounts& d : days) {
    int64_t total = 0;
    for (const auto& [result, n] : d.perResult) {
      total += n;
      if (std::find(results.begin(), results.end(), result) == results.end()) results.push_back(result);
    }
    most = std::max(most, total);
    slowest = std::max(slowest, d.medianDurationMs);
  }
  std::sort(results.begin(), results.end());
  const double slot = static_cast<double>(plotWidth) / static_cast<double>(days.size());
  const double bar = std::max(1.0, slot * 0.7);

  // Axes and their largest values.
  svg += "<g stroke=\"#444\" stroke-width=\"1\">\n<line x1=\"" + Num(kLeft) + "\" y1=\"" + Num(barsBottom) + "\" x2=\"" +
         Num(kLeft + plotWidth) + "\" y2=\"" + Num(barsBottom) + "\"/>\n<line x1=\"" + Num(kLeft) + "\" y1=\"" +
         Num(kTop) + "\" x2=\"" + Num(kLeft) + "\" y2=\"" + Num(barsBottom) + "\"/>\n<line x1=\"" + Num(kLeft) +
         "\" y1=\"" + Num(timeBottom) + "\" x2=\"" + Num(kLeft + plotWidth) + "\" y2=\"" + Num(timeBottom) +
         "\"/>\n<line x1=\"" + Num(kLeft) + "\" y1=\"" + Num(timeTop) + "\" x2=\"" + Num(kLeft) + "\" y2=\"" +
         Num(timeBottom) + "\"/>\n</g>\n";
  svg += Text(kLeft - 6, kTop + 10, std::to_string(most), "end") + Text(kLeft - 6, barsBottom, "0", "end");
  svg += Text(kLeft, kTop - 6, "jobs per day");
  svg += Text(kLeft - 6, timeTop + 10, DurationText(slowest), "end") + Text(kLeft - 6, timeBottom, "0", "end");
  svg += Text(kLeft, timeTop - 6, "median job time");

  std::string line;
  for (size_t i = 0; i < days.size(); ++i) {
    const TDayCounts& d = days[i];
    const double x = kLeft + slot * static_cast<double>(i) + (slot - bar) / 2;
    double y = barsBottom;
    for (const std::string& result : results) {
      for (const auto& [name, n] : d.perResult) {
        if (name != result || n == 0) continue;
        const double h = kBarsHeight * static_cast<double>(n) / static_cast<double>(most);
        y -= h;
        svg += "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(bar) + "\" height=\"" + Num(h) +
               "\" fill=\"" + ColourOf(result) + "\"><title>" + Xml(d.day + " " + result + ": " + std::to_string(n)) +
               "</title></rect>\n";
      }
    }
    if (d.medianDurationMs >= 0) {
      const double cx = x + bar / 2;
      const double cy = timeBottom - kTimeHeight * static_cast<double>(d.medianDurationMs) / static_cast<double>(slowest);
      line += (line.empty() ? "" : " ") + Num(cx) + "," + Num(cy);
      svg += "<circle cx=\"" + Num(cx) + "\" cy=\"" + Num(cy) + "\" r=\"2.5\" fill=\"#1f77b4\"><title>" +
             Xml(d.day + " median " + DurationText(d.medianDurationMs)) + "</title></circle>\n";
    }
    // Some days are named under the axis: as many as fit.
    const size_t every = std::max<size_t>(1, static_cast<size_t>(70.0 / slot) + 1);
    if (i % every == 0 || i + 1 == days.size())
      svg += Text(x + bar / 2, timeBottom + 16, d.day, "middle", 10);
  }
  if (!line.empty()) svg += "<polyline fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"1.5\" points=\"" + line + "\"/>\n";

  double legendY = kTop + 10;
  for (const std::string& result : results) {
    svg += "<rect x=\"" + Num(kWidth - kRight + 16) + "\" y=\"" + Num(legendY - 9) +
           "\" width=\"10\" height=\"10\" fill=\"" + ColourOf(result) + "\"/>\n";
    svg += Text(kWidth - kRight + 32, legendY, result);
    legendY += 16;
  }
  return svg + "</svg>\n";
}
