#include "archive/record_server_place.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstdlib>

namespace {

// Compares lower-cased text with `word`, which must itself be lower case; running past the text's
// end is no match.
bool StartsWithNoCase(const std::string& text, size_t at, const char* word) {
  for (size_t i = 0; word[i]; ++i)
    if (at + i >= text.size() || std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  return true;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// password = 'quoted \' text' or password = bare: the value becomes ***.
std::string BlotKeywordPasswords(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (!StartsWithNoCase(text, i, "password")) {
      out += text[i++];
      continue;
    }
    // 8 is the length of "password". Without '=' after optional spaces, only one byte is copied
    // and the scan moves on to the next.
    size_t j = i + 8;
    while (j < text.size() && IsSpace(text[j])) ++j;
    if (j >= text.size() || text[j] != '=') {
      out += text[i++];
      continue;
    }
    ++j;
    while (j < text.size() && IsSpace(text[j])) ++j;
    // Keeps "password =" and its spaces, then puts *** in place of the value.
    out.append(text, i, j - i);
    out += "***";
    // A quoted value runs to the next quote not escaped by a backslash, so password='a\'b' x
    // becomes password=*** x. An unclosed quote blots the rest of the text.
    if (j < text.size() && text[j] == '\'') {
      ++j;
      while (j < text.size() && text[j] != '\'') j += (text[j] == '\\' && j + 1 < text.size()) ? 2 : 1;
      if (j < text.size()) ++j;  // the closing quote
    } else {
      while (j < text.size() && !IsSpace(text[j])) ++j;
    }
    i = j;
  }
  return out;
}

// scheme://user:password@ keeps the user and blots the password.
std::string BlotUriPasswords(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t scheme = 0;
    if (StartsWithNoCase(text, i, "postgresql://"))
      scheme = 13;
    else if (StartsWithNoCase(text, i, "postgres://"))
      scheme = 11;
    if (scheme == 0) {
      out += text[i++];
      continue;
    }
    size_t j = i + scheme;
    while (j < text.size() && text[j] != ':' && text[j] != '/' && text[j] != '@' && !IsSpace(text[j])) ++j;
    size_t at = j < text.size() && text[j] == ':' ? j + 1 : std::string::npos;
    while (at != std::string::npos && at < text.size() && text[at] != '@' && !IsSpace(text[at])) ++at;
    if (at == std::string::npos || at >= text.size() || text[at] != '@') {
      out.append(text, i, j - i);
      i = j;
      continue;
    }
    out.append(text, i, j - i);
    out += ":***@";
    i = at + 1;
  }
  return out;
}

// Whether libpq would take a password out of the string itself.
bool HoldsPassword(const std::string& conninfo) {
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
  PQfreemem(parseError);
  // When libpq cannot parse the string, it counts as holding a password if masking would change
  // it.
  if (!options) return WithoutPasswords(conninfo) != conninfo;
  bool holds = false;
  // Only a password option with a non-empty value counts.
  for (const PQconninfoOption* o = options; o->keyword; ++o)
    if (std::string(o->keyword) == "password" && o->val && *o->val) holds = true;
  PQconninfoFree(options);
  return holds;
}

}  // namespace

TRecordServerPlace RecordServerPlace(const TEnvironmentLookup& environment, const TRecordSetting& setting) {
  TRecordServerPlace place;
  // The environment wins over the setting; when neither gives a string, the place is returned
  // unconfigured, with empty conninfo and no refusal.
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
  // Both are freed here, whichever branch ran.
  PQfreemem(parseError);
  PQconninfoFree(options);
  // A refused place keeps no conninfo, and configured is true only when nothing was refused.
  if (!place.refusal.empty()) place.conninfo.clear();
  place.configured = place.refusal.empty();
  return place;
}

TRecordServerPlace ThisRecordServerPlace() {
  // Reads the real process environment; an unset variable is nullopt, which RecordServerPlace
  // passes over.
  const auto environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  return RecordServerPlace(environment, ThisRecordSetting());
}

// Lists each option libpq parsed with a non-empty value as keyword=value, in libpq's order,
// leaving out the password. A string libpq cannot parse is shown masked, and one that sets nothing
// as "(libpq's defaults)".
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
  // The keyword form is masked first, then the address form, on the result.
  std::string out = BlotKeywordPasswords(text);
  return BlotUriPasswords(out);
}
