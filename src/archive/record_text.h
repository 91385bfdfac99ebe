#pragma once
// The production record's rows as text for tools and spreadsheets: one JSON
// object per line, or CSV (RFC 4180: a field with a comma, a quote or a line
// break is quoted, its quotes doubled; UTF-8, and no text cell a spreadsheet
// would run). The window's export and
// `rizavazi-cli history` write the same columns.

#include <cstddef>
#include <string>
#include <vector>

#include "archive/job_record.h"

// The CSV header line and one row, each ending in CR LF.
std::string RecordCsvHeader();
std::string RecordCsvLine(const TJobRow& row);
// One JSON object, no line end.
std::string RecordJsonLine(const TJobRow& row);
// A text as a JSON string. A unit's note may hold 8-bit text that is not
// UTF-8: such a byte is written as the Latin-1 character it mostly is, so the
// line stays JSON.
std::string JsonString(const std::string& text);
// Length of the well-formed UTF-8 sequence at `p` (at most `left` bytes), or
// 0: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8SequenceLength(const unsigned char* p, size_t left);
// A field as CSV writes it.
std::string CsvField(const std::string& text);
// A text cell made safe for a spreadsheet before CsvField: control bytes (a
// line break and a tab aside) as \xNN, a byte that is not UTF-8 as the
// Latin-1 character it mostly is, and a cell that a spreadsheet would run as
// a formula (=, +, -, @, a leading tab or CR) after a ' that keeps it text.
std::string CsvText(const std::string& text);
// "21.5 s", "850 ms"
std::string DurationText(int64_t ms);
