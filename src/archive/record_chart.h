#pragma once
// The record's chart for people who would rather look than read: jobs per day
// stacked by result, and each day's median job time. The picture is laid out
// once, as shapes on a plain canvas, so that the SVG file `history --stats
// --plot` writes and the History dialog's painting show the same bars, points
// and words.

#include <string>
#include <vector>

#include "archive/job_record.h"
#include "archive/record_server.h"

// The days of `rows` (UTC), oldest first, each with its counts per result
// (in the order of the results' names) and its median time of ended jobs.
std::vector<TDayCounts> DayCountsOf(const std::vector<TJobRow>& rows);

// Where a text stands relative to its point (its baseline's start, middle or end).
enum class TChartAnchor : int { kStart, kMiddle, kEnd };

struct TChartBox {
  double x = 0, y = 0, width = 0, height = 0;
  std::string colour;  // "#rrggbb"
  std::string tip;     // what the box stands for, in words
};
struct TChartPoint {
  double x = 0, y = 0;
  std::string tip;
};
struct TChartLine {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
struct TChartLabel {
  double x = 0, y = 0;  // of the baseline
  std::string text;
  TChartAnchor anchor = TChartAnchor::kStart;
  int pixelSize = 11;
};

// The chart's shapes for a canvas of `width` x `height` pixels, y downwards.
struct TRecordChart {
  int width = 0, height = 0;
  std::vector<TChartLine> axes;
  std::vector<TChartBox> bars;         // bottom up within each day
  std::vector<TChartPoint> medians;    // joined by a line, oldest first
  std::vector<TChartBox> legend;       // a swatch per result, its name beside it
  std::vector<TChartLabel> labels;     // title, scales, day names, legend names
};
// The colour of the median time's points and line.
inline constexpr char kChartMedianColour[] = "#1f77b4";
// The SVG file's canvas.
inline constexpr int kChartSvgWidth = 760, kChartSvgHeight = 420;

// Lays the chart out; `title` goes above it. Canvases smaller than about
// 400 x 240 are crowded but never drawn outside of.
TRecordChart LayOutRecordChart(const std::vector<TDayCounts>& days, const std::string& title, int width, int height);

// A complete SVG document of the chart.
std::string RecordChartSvg(const TRecordChart& chart);
std::string RecordChartSvg(const std::vector<TDayCounts>& days, const std::string& title);
