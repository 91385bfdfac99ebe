#include "archive/record_server_place.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <regex>

namespace {

// Whether libpq would take a password out of the string itself.
bool HoldsPassword(const std::string& conninfo) {
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
  PQfreemem(parseError);
  if (!options) return WithoutPasswords(conninfo) != conninfo;
  bool holds = false;
  for (const PQconninfoOption* o = options; o->keyword; ++o)
    if (std::string(o->keyword) == "password" && o->val && *o->val) holds = true;
  PQconninfoFree(options);
  return holds;
}

}  // namespace

TRecordServerPlace RecordServerPlace(const TEnvironmentLookup& environment, const TRecordSetting& setting) {
  TRecordServerPlace place;
  const auto fromEnvironment = environment("RIZAVAZI_RECORD_SERVER");
  if (fromEnvironment && !fromEnvironment->empty()) {
    place.conninfo = *fromEnvironment;
    place.source = "RIZAVAZI_RECORD_SERVER";
  } else if (!setting.server.empty()) {
    place.conninfo = setting.server;
    place.source = "RecordServer= in the settings";
  } else {
    return place;
  }
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(place.conninfo.c_str(), &parseError);
  if (!options) {
    // libpq's own words may quote the string: passwords are taken out.
    place.refusal = place.source + " is not a connection string libpq understands: " +
                    WithoutPasswords(parseError ? parseError : "out of memory");
    while (!place.refusal.empty() && place.refusal.back() == '\n') place.refusal.pop_back();
  } else if (HoldsPassword(place.conninfo)) {
    place.refusal = place.source +
                    " holds a password; it is not used: keep the password in ~/.pgpass, PGPASSFILE or the service "
                    "file, where libpq looks for it";
  }
  PQfreemem(parseError);
  PQconninfoFree(options);
  if (!place.refusal.empty()) place.conninfo.clear();
  place.configured = place.refusal.empty();
  return place;
}

TRecordServerPlace ThisRecordServerPlace() {
  const auto environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  return RecordServerPlace(environment, ThisRecordSetting());
}

std::string ShownServer(const std::string& conninfo) {
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
  PQfreemem(parseError);
  if (!options) return WithoutPasswords(conninfo);
  std::string shown;
  for (const PQconninfoOption* o = options; o->keyword; ++o) {
    if (!o->val || !*o->val || std::string(o->keyword) == "password") continue;
    shown += (shown.empty() ? "" : " ") + std::string(o->keyword) + "=" + o->val;
  }
  PQconninfoFree(options);
  return shown.empty() ? "(libpq's defaults)" : shown;
}

std::string WithoutPasswords(const std::string& text) {
  // password = 'quoted \' text' | bare; and scheme://user:password@
  static const std::regex keyword(R"((password\s*=\s*)('(?:[^'\\]|\\.)*'?|\S*))", std::regex::icase);
  static const std::regex uri(R"((postgres(?:ql)?://[^:/@\s]*):[^@\s]*@)", std::regex::icase);
  std::string out = std::regex_replace(text, keyword, "$1***");
  return std::regex_replace(out, uri, "$1:***@");
}
