#pragma once
// Where a station sends its rows: the line's server, named by a libpq
// connection string or URI in RIZAVAZI_RECORD_SERVER (first) or in the
// settings' RecordServer=. A password never stands in either: libpq finds it
// in ~/.pgpass, PGPASSFILE or the service file, and a setting that holds one
// is refused, so that no password reaches a settings file, a process list, a
// log line or an error text.

#include <optional>
#include <string>

#include "archive/job_recorder.h"

struct TRecordServerPlace {
  bool configured = false;  // a server is named and may be used
  std::string conninfo;     // as libpq takes it
  std::string source;       // "RIZAVAZI_RECORD_SERVER" or "RecordServer= in the settings"
  std::string refusal;      // why a named server is not used; empty otherwise
};

TRecordServerPlace RecordServerPlace(const TEnvironmentLookup& environment, const TRecordSetting& setting);
// The process's own environment and settings file.
TRecordServerPlace ThisRecordServerPlace();

// The connection as it may be shown: libpq's keywords that were given,
// "host=line-pc dbname=record", with any password left out.
std::string ShownServer(const std::string& conninfo);
// A text (a libpq error, a connection string) with every password in it
// blotted out: password=... and the password of a URI's user:password@.
std::string WithoutPasswords(const std::string& text);
