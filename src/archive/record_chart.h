#pragma once
// The record's chart for people who would rather look than read: jobs per day
// stacked by result, and each day's median job time, as one SVG picture that
// `history --stats --plot` writes and the History dialog shows.

#include <string>
#include <vector>

#include "archive/job_record.h"
#include "archive/record_server.h"

// The days of `rows` (UTC), oldest first, each with its counts per result
// (in the order of the results' names) and its median time of ended jobs.
std::vector<TDayCounts> DayCountsOf(const std::vector<TJobRow>& rows);

// A complete SVG document; `title` is shown above the chart.
std::string RecordChartSvg(const std::vector<TDayCounts>& days, const std::string& title);
