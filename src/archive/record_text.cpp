/*
 * Turns job rows into CSV or JSON lines from one column table, so the header, every CSV line and
 * every JSON object carry the same columns in the same order. Each column yields its field as
 * text, empty when the row holds no value. Number columns go into JSON unquoted (null when empty)
 * and into CSV without CsvText. Text columns pass through CsvText then CsvField, or through
 * JsonString. Both escapers use Utf8SequenceLength to pass well-formed UTF-8 through unchanged and
 * to treat other bytes as Latin-1.
 */
#include "archive/record_text.h"

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// The columns in order: name and the field's text.
struct TColumn {
  const char* name;
  // Returns an empty text for a missing value: a negative fileSize, hwKey or verified.
  std::function<std::string(const TJobRow&)> text;
  bool number;  // JSON writes it unquoted
};

std::string Int(int64_t v) { return std::to_string(v); }

// A negative key means none and gives an empty cell; otherwise at least four upper-case hex
// digits, so 26 gives "0x001A".
std::string KeyText(int key) {
  if (key < 0) return "";
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", key);
  return text;
}

// Built once on first use; the vector's order is the column order of the header, the CSV lines and
// the JSON objects alike.
const std::vector<TColumn>& Columns() {
  static const std::vector<TColumn> columns = {
      {"id", [](const TJobRow& r) { return Int(r.id); }, true},
      {"job", [](const TJobRow& r) { return r.job; }, false},
      {"started", [](const TJobRow& r) { return UtcText(r.startedMs); }, false},
      {"ended", [](const TJobRow& r) { return UtcText(r.endedMs); }, false},
      {"result", [](const TJobRow& r) { return std::string(RecordResultName(r.result)); }, false},
      {"serial", [](const TJobRow& r) { return r.serial; }, false},
      {"hwKey", [](const TJobRow& r) { return KeyText(r.hwKey); }, false},
      {"hwName", [](const TJobRow& r) { return r.hwName; }, false},
      {"processor", [](const TJobRow& r) { return r.processor; }, false},
      {"commandSet", [](const TJobRow& r) { return r.commandSet; }, false},
      {"markBefore", [](const TJobRow& r) { return r.markBefore; }, false},
      {"markAfter", [](const TJobRow& r) { return r.markAfter; }, false},
      {"file", [](const TJobRow& r) { return r.fileName; }, false},
      {"fileSize", [](const TJobRow& r) { return r.fileSize < 0 ? std::string() : Int(r.fileSize); }, true},
      {"sha256", [](const TJobRow& r) { return r.fileSha256; }, false},
      {"note", [](const TJobRow& r) { return r.note; }, false},
      {"message", [](const TJobRow& r) { return r.message; }, false},
      {"detail", [](const TJobRow& r) { return r.detail; }, false},
      {"durationMs", [](const TJobRow& r) { return Int(r.durationMs); }, true},
      {"bytesOut", [](const TJobRow& r) { return Int(r.bytesOut); }, true},
      {"bytesIn", [](const TJobRow& r) { return Int(r.bytesIn); }, true},
      {"retries", [](const TJobRow& r) { return Int(r.retries); }, true},
      {"nacks", [](const TJobRow& r) { return Int(r.nacks); }, true},
      {"verified", [](const TJobRow& r) { return std::string(r.verified < 0 ? "" : r.verified ? "yes" : "no"); }, false},
      {"host", [](const TJobRow& r) { return r.host; }, false},
      {"user", [](const TJobRow& r) { return r.user; }, false},
      {"station", [](const TJobRow& r) { return Int(r.station); }, true},
      {"port", [](const TJobRow& r) { return r.port; }, false},
      {"com", [](const TJobRow& r) { return Int(r.com); }, true},
      {"device", [](const TJobRow& r) { return r.device; }, false},
      {"programVersion", [](const TJobRow& r) { return r.programVersion; }, false},
      // Last, so that a script reading the columns before them by position keeps working.
      {"signer", [](const TJobRow& r) { return r.signer; }, false},
      {"signerFingerprint", [](const TJobRow& r) { return r.signerFingerprint; }, false},
  };
  return columns;
}

}  // namespace

size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  // 0xC0, 0xC1 and 0xF5 to 0xFF never lead: they start only overlong forms or code points above
  // U+10FFFF, as does any continuation byte.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    // Narrowing the second byte rejects overlong three-byte forms (E0), surrogates (ED A0 80 is
    // U+D800, 0xA0 > 0x9F, so 0), overlong four-byte forms (F0) and anything above U+10FFFF (F4).
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // `left < length` is tested first, so p[1] is read only when at least two bytes remain.
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return length;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = bytes[i];
    size_t n = 1;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c >= 0x80 && (n = Utf8SequenceLength(bytes + i, text.size() - i)) > 0) {
      out.append(text, i, n);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      n = 1;
    }
    i += n;
  }
  return out + "\"";
}

std::string CsvField(const std::string& text) {
  // Quoting happens only for a comma, quote, CR or LF: a"b becomes "a""b", while plain text is
  // returned unchanged.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string CsvText(const std::string& text) {
  std::string out;
  // strchr also matches the terminating NUL, so a leading NUL byte has to be excluded or it would
  // get the ' prefix.
  if (!text.empty() && text[0] != '\0' && std::strchr("=+-@\t\r", text[0])) out += '\'';
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = bytes[i];
    size_t n = 1;
    if (c >= 0x80 && (n = Utf8SequenceLength(bytes + i, text.size() - i)) > 0) {
      out.append(text, i, n);
    } else if (c >= 0x80) {
      n = 1;
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  return out;
}

std::string RecordCsvHeader() {
  std::string line;
  for (const TColumn& c : Columns()) line += (line.empty() ? "" : ",") + std::string(c.name);
  return line + "\r\n";
}

std::string RecordCsvLine(const TJobRow& row) {
  std::string line;
  bool first = true;
  for (const TColumn& c : Columns()) {
    if (!first) line += ',';
    first = false;
    // Number columns skip CsvText, so a negative number such as -5 stays a number instead of
    // gaining a ' prefix.
    line += CsvField(c.number ? c.text(row) : CsvText(c.text(row)));
  }
  return line + "\r\n";
}

std::string RecordJsonLine(const TJobRow& row) {
  std::string line = "{";
  bool first = true;
  for (const TColumn& c : Columns()) {
    if (!first) line += ',';
    first = false;
    const std::string value = c.text(row);
    // An empty number field, such as a missing fileSize, is written as null.
    line += JsonString(c.name) + ":" + (c.number ? (value.empty() ? "null" : value) : JsonString(value));
  }
  return line + "}";
}

// Under one second, whole milliseconds; otherwise seconds to one decimal: 21500 gives "21.5 s",
// 999 gives "999 ms". A negative value takes the millisecond form.
std::string DurationText(int64_t ms) {
  char text[32];
  if (ms < 1000)
    std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(ms));
  else
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}
