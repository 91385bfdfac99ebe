#include "archive/job_recorder.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "device/head_texts.h"
#include "device/hw_table.h"
#include "device/station_file.h"
#include "device/unit_texts.h"
#include "link/config_dir.h"

namespace {

// The settings file of the full tool (an updater keeps its own, which has no
// say over the record).
constexpr char kSettingsFile[] = "_Rarivaze RIZAVAZI_v2.2.ini";

std::string Trimmed(std::string s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.back())) s.pop_back();
  size_t from = 0;
  while (from < s.size() && space(s[from])) ++from;
  return s.substr(from);
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

TRecordPlace RecordPlace(const TEnvironmentLookup& environment, bool switchedOffInSettings) {
  TRecordPlace place;
  const auto set = [&](const char* name) -> std::optional<std::string> {
    auto value = environment(name);
    if (value && value->empty()) return std::nullopt;
    return value;
  };
  if (const auto record = set("RIZAVAZI_RECORD")) {
    if (LowerAscii(*record) == "off" || *record == "0") {
      place.off = true;
      return place;
    }
    place.path = *record;
    return place;
  }
  if (switchedOffInSettings) {
    place.off = true;
    return place;
  }
  if (const auto home = set("RIZAVAZI_HOME")) {
    place.path = std::filesystem::path(*home) / "record.sqlite";
  } else if (const auto data = set("XDG_DATA_HOME")) {
    place.path = std::filesystem::path(*data) / "rizavazi" / "record.sqlite";
  } else if (const auto userHome = set("HOME")) {
    place.path = std::filesystem::path(*userHome) / ".local" / "share" / "rizavazi" / "record.sqlite";
  } else {
    place.off = true;
  }
  return place;
}

bool RecordSwitchedOff(const std::filesystem::path& settingsFile) {
  std::ifstream in(settingsFile);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (!line.empty() && line.front() == '[') {
      inSection = LowerAscii(line) == "[bootloader]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos) continue;
    if (LowerAscii(Trimmed(line.substr(0, eq))) == "record") return Trimmed(line.substr(eq + 1)) == "0";
  }
  return false;
}

TRecordPlace ThisRecordPlace() {
  const auto environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  // The settings are read only when the environment leaves it to them.
  const auto record = environment("RIZAVAZI_RECORD");
  const bool off = !(record && !record->empty()) && RecordSwitchedOff(ConfigDirectory() / kSettingsFile);
  return RecordPlace(environment, off);
}

THostFacts ThisHost() {
  THostFacts host;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0) host.host = name;
  if (const passwd* pw = getpwuid(geteuid())) host.user = pw->pw_name;
  if (host.user.empty()) host.user = std::to_string(geteuid());
  const uint8_t station = ReadStationNumber();
  host.station = station >= 1 && station <= 249 ? station : 0;
  return host;
}

std::unique_ptr<CJobRecord> OpenRecord(const TRecordPlace& place, std::string& error) {
  if (place.off) return nullptr;
  std::error_code ignored;
  if (place.path.has_parent_path()) std::filesystem::create_directories(place.path.parent_path(), ignored);
  return CJobRecord::Open(place.path, error);
}

TRecordResult RecordResultOf(TJobResult result) {
  if (result == TJobResult::kDone) return TRecordResult::kDone;
  if (result == TJobResult::kBrokenOff) return TRecordResult::kBrokenOff;
  // Nothing was written: the checks were made for another unit.
  if (result == TJobResult::kOtherUnit) return TRecordResult::kRefused;
  return TRecordResult::kFailed;
}

bool FileDigest(const std::filesystem::path& file, std::string& sha256, int64_t& size) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return false;
  }
  char buffer[65536];
  size = 0;
  while (in) {
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    if (got > 0) {
      EVP_DigestUpdate(context, buffer, static_cast<size_t>(got));
      size += got;
    }
  }
  const bool readWhole = in.eof();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  if (!readWhole) return false;
  sha256.clear();
  char hex[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    sha256 += hex;
  }
  return true;
}

std::string LastProgrammingLine(const TJobRow& upload) {
  const std::string when = UtcText(upload.startedMs);
  std::string line = "Programmed here " + when.substr(0, 10) + " " + when.substr(11, 5) + " UTC";
  if (!upload.fileName.empty()) line += " with " + std::filesystem::path(upload.fileName).filename().string();
  if (upload.station > 0) line += " (station " + std::to_string(upload.station) + ")";
  return line;
}

std::string RecordSerial(const TDeviceHead& head) {
  if (head.tableState != TABLE_VALID) return "";
  const TSerialNumber serial = UnitSerialNumber(head);
  if (std::all_of(serial.begin(), serial.end(), [](uint8_t b) { return b == 0xFF; })) return "";
  return FormatSerial(serial);
}

namespace {

std::string RecordMark(const TDeviceHead& head) {
  if (head.tableState != TABLE_VALID || head.firmwareState != FIRMWARE_CORRECT) return "";
  return FormatMark(UnitVersionMark(head));
}

// What the head says of the unit; a head not read leaves the row as it was.
void TakeUnit(TJobRow& row, const TDeviceHead& head) {
  if (head.tableState == TABLE_NOT_READ) return;
  const std::string serial = RecordSerial(head);
  if (!serial.empty()) row.serial = serial;
  row.hwKey = head.hwKey;
  row.hwName = head.hwName;
  row.processor = head.procName;
  row.commandSet = FormatHead(head).blVersion;
}

}  // namespace

CJobRecorder::CJobRecorder(IJobStore* store, const IWallClock& clock, THostFacts host, std::string openError)
    : store_(store), clock_(clock), host_(std::move(host)), openError_(std::move(openError)) {}

void CJobRecorder::Fail(const std::string& error) {
  if (warned_) return;
  warned_ = true;
  warning_ = "The production record was not written (" + error + "); the job goes on";
}

void CJobRecorder::Begin(const TJobStart& start, const TDeviceHead& head, const TLineCounts& counts) {
  row_ = TJobRow{};
  open_ = true;
  begun_ = false;
  warned_ = false;
  warning_.clear();
  startCounts_ = counts;
  row_.job = start.job;
  row_.startedMs = clock_.NowMs();
  row_.host = host_.host;
  row_.user = host_.user;
  row_.station = host_.station;
  row_.port = start.port;
  row_.device = start.device;
  row_.com = start.com;
  row_.programVersion = host_.programVersion;
  TakeUnit(row_, head);
  row_.markBefore = RecordMark(head);
  row_.note = start.note;
  if (!start.file.empty()) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(start.file, ignored);
    row_.fileName = (absolute.empty() ? start.file : absolute).lexically_normal().string();
    // The file an upload or EE write reads is hashed as the job takes it; a
    // written one at the end.
    if (start.job == "upload" || start.job == "ee-write") FileDigest(row_.fileName, row_.fileSha256, row_.fileSize);
  }
  row_.writer = ThisProcessWriter();
  if (!store_) {
    if (!openError_.empty()) Fail(openError_);
    return;
  }
  std::string error;
  if (store_->Begin(row_, error))
    begun_ = true;
  else
    Fail(error);
}

void CJobRecorder::End(TRecordResult result, const std::string& message, const std::string& detail,
                       const TDeviceHead& head, const TLineCounts& counts) {
  if (!open_) return;
  open_ = false;
  row_.endedMs = clock_.NowMs();
  row_.durationMs = std::max<int64_t>(0, row_.endedMs - row_.startedMs);
  row_.result = result;
  row_.message = message;
  row_.detail = detail;
  TakeUnit(row_, head);
  row_.markAfter = RecordMark(head);
  const TLineCounts used = counts - startCounts_;
  row_.bytesOut = used.bytesOut;
  row_.bytesIn = used.bytesIn;
  row_.retries = used.retries;
  row_.nacks = used.nacks;
  if (result == TRecordResult::kDone && !row_.fileName.empty() && row_.fileSha256.empty())
    FileDigest(row_.fileName, row_.fileSha256, row_.fileSize);
  if (!store_) return;
  std::string error;
  // A row whose start could not be written is written whole now.
  const bool written = begun_ ? store_->Finish(row_, error) : store_->Begin(row_, error);
  if (!written) Fail(error);
}

void CJobRecorder::Refused(const TJobStart& start, const TDeviceHead& head, const std::string& text,
                           const std::string& detail) {
  Begin(start, head, {});
  End(TRecordResult::kRefused, text, detail, head, {});
}

std::string CJobRecorder::TakeWarning() {
  std::string warning;
  warning.swap(warning_);
  return warning;
}
