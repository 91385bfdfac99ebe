#pragma once
// The production record's rows as text for tools and spreadsheets: one JSON
// object per line, or CSV (RFC 4180: a field with a comma, a quote or a line
// break is quoted, its quotes doubled). The window's export and
// `rizavazi-cli history` write the same columns.

#include <string>
#include <vector>

#include "archive/job_record.h"

// The CSV header line and one row, each ending in CR LF.
std::string RecordCsvHeader();
std::string RecordCsvLine(const TJobRow& row);
// One JSON object, no line end.
std::string RecordJsonLine(const TJobRow& row);
// A field as CSV writes it.
std::string CsvField(const std::string& text);
// "21.5 s", "850 ms"
std::string DurationText(int64_t ms);
