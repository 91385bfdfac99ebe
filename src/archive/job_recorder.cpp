/*
 * Decides whether and where the production record is kept, opens it, and fills one row per job
 * through CJobRecorder. RecordPlace weighs the RIZAVAZI_RECORD variable first, then the Record
 * setting from the settings file, then the RIZAVAZI_HOME, XDG_DATA_HOME and HOME places;
 * OpenRecord turns that place into a CJobRecord, or a null with a reason. A recorder's Begin fills
 * the row from the host, the job start and the unit's head and inserts it; End completes it with
 * the result, the line counts since Begin and the marks. A write the store refuses is handed to
 * its Keep, and only a job's first problem becomes the warning that TakeWarning hands out once.
 */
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
#include "host/config_dir.h"

namespace {

// The settings file of the full tool (an updater keeps its own, which has no
// say over the record).
constexpr char kSettingsFile[] = "_Rarivaze RIZAVAZI_v2.2.ini";

// Strips spaces, tabs, CR and LF from both ends; an all-blank string gives "".
std::string Trimmed(std::string s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.back())) s.pop_back();
  size_t from = 0;
  while (from < s.size() && space(s[from])) ++from;
  return s.substr(from);
}

// Lowers A to Z only; every other byte, including non-ASCII, stays as it is.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

namespace {

bool IsOneOf(const std::string& word, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (word == w) return true;
  return false;
}
// Words are compared after trimming and lowering, so " Off\r" switches off; "" is neither an off
// nor an on word.
bool IsOffWord(const std::string& text) { return IsOneOf(LowerAscii(Trimmed(text)), {"off", "no", "false", "none", "0"}); }
bool IsOnWord(const std::string& text) { return IsOneOf(LowerAscii(Trimmed(text)), {"on", "yes", "true", "1"}); }

// "~" and "~/x" in the home directory, "~name/x" in that user's; nothing
// when that home is unknown.
std::optional<std::filesystem::path> ExpandHome(const std::string& path, const std::optional<std::string>& home) {
  // A path not starting with "~" is taken as given, relative or not.
  if (path.empty() || path[0] != '~') return std::filesystem::path(path);
  const size_t slash = path.find('/');
  // The user is the text between "~" and the first slash: "~" and "~/x" give "" and use `home`,
  // "~bob/x" gives "bob".
  const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::optional<std::string> base = home;
  if (!user.empty()) {
    const passwd* pw = getpwnam(user.c_str());
    // A user the password database does not know gives no home, so the caller reports the record
    // off.
    base = pw && pw->pw_dir ? std::optional<std::string>(pw->pw_dir) : std::nullopt;
  }
  if (!base || base->empty()) return std::nullopt;
  return std::filesystem::path(*base) / (slash == std::string::npos ? "" : path.substr(slash + 1));
}

}  // namespace

TRecordPlace RecordPlace(const TEnvironmentLookup& environment, const TRecordSetting& setting,
                         const std::function<std::optional<std::string>()>& userHome) {
  TRecordPlace place;
  // An empty variable counts as unset.
  const auto set = [&](const char* name) -> std::optional<std::string> {
    auto value = environment(name);
    if (value && value->empty()) return std::nullopt;
    return value;
  };
  auto home = set("HOME");
  // With HOME unset or empty, the home from the user database stands in.
  if (!home && userHome) home = userHome();
  // Off by choice: OpenRecord then returns null without setting an error.
  const auto offBy = [&](const std::string& reason) {
    place.off = true;
    place.offByChoice = true;
    place.reason = reason;
    return place;
  };
  const auto record = set("RIZAVAZI_RECORD");
  if (record && IsOffWord(*record)) return offBy("RIZAVAZI_RECORD=" + *record + " switches it off");
  // Any value that is neither an off nor an on word is a path; "on" skips the settings check
  // below, so RIZAVAZI_RECORD=on outweighs Record=off in the settings and uses the default place.
  if (record && !IsOnWord(*record)) {
    const auto path = ExpandHome(*record, home);
    if (path) {
      place.path = *path;
      return place;
    }
    // Not offByChoice, so OpenRecord hands this reason out as an error.
    place.off = true;
    place.reason = "RIZAVAZI_RECORD=" + *record + " names a home directory that is not known";
    return place;
  }
  // The settings are consulted only when the environment says nothing of the record.
  if (!record) {
    if (setting.state == TRecordSetting::kOff) return offBy("Record=" + setting.value + " in the settings switches it off");
    if (setting.state == TRecordSetting::kUnclear)
      place.note = "Record=" + setting.value +
                   " in the settings is not understood (off, no, false, none or 0 switch the record off): it stays on";
  }
  // Default places in order: RIZAVAZI_HOME/record.sqlite, then
  // XDG_DATA_HOME/rizavazi/record.sqlite, then HOME/.local/share/rizavazi/record.sqlite.
  if (const auto own = set("RIZAVAZI_HOME")) {
    place.path = std::filesystem::path(*own) / "record.sqlite";
  } else if (const auto data = set("XDG_DATA_HOME")) {
    place.path = std::filesystem::path(*data) / "rizavazi" / "record.sqlite";
  } else if (home && !home->empty()) {
    place.path = std::filesystem::path(*home) / ".local" / "share" / "rizavazi" / "record.sqlite";
  } else {
    place.off = true;
    place.reason =
        "it has no place: none of RIZAVAZI_RECORD, RIZAVAZI_HOME, XDG_DATA_HOME and HOME is set, and the user has "
        "no home directory";
  }
  return place;
}

// A missing or unreadable file reads no lines and returns the setting as constructed. Only lines
// inside a [bootloader] section (any case) count, and a later Record= line overrides an earlier
// one; a line ";Record=off" has the key ";record" and is ignored.
TRecordSetting ReadRecordSetting(const std::filesystem::path& settingsFile) {
  std::ifstream in(settingsFile);
  std::string line;
  bool inSection = false;
  TRecordSetting setting;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (!line.empty() && line.front() == '[') {
      // Any other section header ends the bootloader section.
      inSection = LowerAscii(line) == "[bootloader]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos) continue;
    const std::string key = LowerAscii(Trimmed(line.substr(0, eq)));
    std::string value = line.substr(eq + 1);
    // Everything from the first ';' of the value is dropped, so "Record=off ; why" reads "off".
    if (const size_t comment = value.find(';'); comment != std::string::npos) value.erase(comment);
    if (key == "recordserver") {
      setting.server = Trimmed(value);
      continue;
    }
    if (key != "record") continue;
    setting.value = Trimmed(value);
    setting.state = IsOffWord(setting.value)  ? TRecordSetting::kOff
                    : IsOnWord(setting.value) ? TRecordSetting::kOn
                                              : TRecordSetting::kUnclear;
  }
  return setting;
}

TRecordPlace ThisRecordPlace() {
  const auto environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto userHome = []() -> std::optional<std::string> {
    const passwd* pw = getpwuid(geteuid());
    // An empty home directory counts as unknown.
    return pw && pw->pw_dir && *pw->pw_dir ? std::optional<std::string>(pw->pw_dir) : std::nullopt;
  };
  return RecordPlace(environment, ThisRecordSetting(), userHome);
}

TRecordSetting ThisRecordSetting() { return ReadRecordSetting(ConfigDirectory() / kSettingsFile); }

THostFacts ThisHost() {
  THostFacts host;
  char name[256] = {};
  // The buffer is zeroed and one byte shorter is passed, so the name stays terminated even when
  // truncated.
  if (gethostname(name, sizeof name - 1) == 0) host.host = name;
  if (const passwd* pw = getpwuid(geteuid())) host.user = pw->pw_name;
  // Without a user name the numeric effective uid stands in.
  if (host.user.empty()) host.user = std::to_string(geteuid());
  const uint8_t station = ReadStationNumber();
  // A station number outside 1..249 is recorded as 0, which LastProgrammingLine treats as no
  // station.
  host.station = station >= 1 && station <= 249 ? station : 0;
  return host;
}

std::unique_ptr<CJobRecord> OpenRecord(const TRecordPlace& place, std::string& error,
                                       std::function<bool()> stopRequested) {
  // A record off by choice returns null with `error` untouched; otherwise the reason is the error.
  if (place.off) {
    if (!place.offByChoice) error = place.reason;
    return nullptr;
  }
  std::error_code ignored;
  // A directory that cannot be made is left to Open to report.
  if (place.path.has_parent_path()) std::filesystem::create_directories(place.path.parent_path(), ignored);
  TRecordOpenOptions options;
  options.busyTimeoutMs = kRecordOpenWaitMs;
  options.stopRequested = std::move(stopRequested);
  auto record = CJobRecord::Open(place.path, error, options);
  // On success the settings note replaces `error`, so a non-null record with a non-empty error
  // means a warning; the recorder shows it as its openError_.
  if (record && !place.note.empty()) error = place.note;
  return record;
}

// Every result not named here, whatever it is, is recorded as failed.
TRecordResult RecordResultOf(TJobResult result) {
  if (result == TJobResult::kDone) return TRecordResult::kDone;
  if (result == TJobResult::kBrokenOff) return TRecordResult::kBrokenOff;
  // Nothing was written: the checks were made for another unit.
  if (result == TJobResult::kOtherUnit) return TRecordResult::kRefused;
  return TRecordResult::kFailed;
}

namespace {

// SHA-256 through libcrypto, fed by `feed` (which calls its argument with
// each piece, and says whether it gave all of them).
bool Sha256Hex(const std::function<bool(const std::function<void(const void*, size_t)>&)>& feed, std::string& sha256) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return false;
  }
  const bool whole = feed([&](const void* piece, size_t n) { EVP_DigestUpdate(context, piece, n); });
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  if (!whole) return false;
  sha256.clear();
  char hex[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    sha256 += hex;
  }
  return true;
}

}  // namespace

// Reads in 64 KiB pieces until end of file or an error; only a read that reached end of file
// counts, so a read error leaves `sha256` and `size` as they were.
bool FileDigest(const std::filesystem::path& file, std::string& sha256, int64_t& size) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  int64_t read = 0;
  const bool done = Sha256Hex(
      [&](const std::function<void(const void*, size_t)>& update) {
        char buffer[65536];
        while (in) {
          in.read(buffer, sizeof buffer);
          const std::streamsize got = in.gcount();
          if (got > 0) {
            update(buffer, static_cast<size_t>(got));
            read += got;
          }
        }
        return in.eof();
      },
      sha256);
  if (done) size = read;
  return done;
}

bool BytesDigest(const std::vector<std::uint8_t>& bytes, std::string& sha256, int64_t& size) {
  const bool done = Sha256Hex(
      [&](const std::function<void(const void*, size_t)>& update) {
        update(bytes.data(), bytes.size());
        return true;
      },
      sha256);
  if (done) size = static_cast<int64_t>(bytes.size());
  return done;
}

// UtcText gives "YYYY-MM-DDTHH:MM:SS.mmmZ": "2026-12-13T13:05:07.123Z" becomes "Programmed here
// 2026-12-13 13:05 UTC", followed only by the file's base name.
std::string LastProgrammingLine(const TJobRow& upload) {
  const std::string when = UtcText(upload.startedMs);
  std::string line = "Programmed here " + when.substr(0, 10) + " " + when.substr(11, 5) + " UTC";
  if (!upload.fileName.empty()) line += " with " + std::filesystem::path(upload.fileName).filename().string();
  if (upload.station > 0) line += " (station " + std::to_string(upload.station) + ")";
  return line;
}

// Empty when the table is not valid or every serial byte is 0xFF.
std::string RecordSerial(const TDeviceHead& head) {
  if (head.tableState != TABLE_VALID) return "";
  const TSerialNumber serial = UnitSerialNumber(head);
  if (std::all_of(serial.begin(), serial.end(), [](uint8_t b) { return b == 0xFF; })) return "";
  return FormatSerial(serial);
}

namespace {

// A mark only from a valid table with correct firmware; otherwise "".
std::string RecordMark(const TDeviceHead& head) {
  if (head.tableState != TABLE_VALID || head.firmwareState != FIRMWARE_CORRECT) return "";
  return FormatMark(UnitVersionMark(head));
}

// What the head says of the unit; a head not read leaves the row as it was.
void TakeUnit(TJobRow& row, const TDeviceHead& head) {
  // A serial the head no longer shows keeps the one taken before, so End does not wipe Begin's
  // serial; the other unit fields are overwritten.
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

// Only a job's first problem becomes the warning.
void CJobRecorder::Fail(const std::string& error) {
  if (warned_) return;
  warned_ = true;
  warning_ = "The production record was not written (" + error + "); the job goes on";
}

// When Keep fails too, the warning names the original write error, not Keep's.
void CJobRecorder::KeepRow(const std::string& error) {
  std::string keepError;
  if (!store_->Keep(row_, keepError)) {
    Fail(error);
    return;
  }
  if (warned_) return;
  warned_ = true;
  warning_ = "The production record could not take the row now (" + error +
             "); it is kept beside the record and goes in with the next job that opens it; the job goes on";
}

// Resets every per-job field so one recorder serves job after job; the counts are kept so that End
// records only this job's traffic.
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
  row_.verified = start.verified;
  row_.signer = start.signer;
  row_.signerFingerprint = start.signerFingerprint;
  if (!start.file.empty()) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(start.file, ignored);
    // The path is made absolute (the given one if that fails) and normalized: "./a/../fw.bin" run
    // from /w is stored as "/w/fw.bin".
    row_.fileName = (absolute.empty() ? start.file : absolute).lexically_normal().string();
    // The file an upload or EE write reads is hashed as the job takes it; a
    // written one at the end.
    if (start.fileBytes)
      BytesDigest(*start.fileBytes, row_.fileSha256, row_.fileSize);
    else if (start.job == "upload" || start.job == "ee-write")
      FileDigest(row_.fileName, row_.fileSha256, row_.fileSize);
  }
  // Stored so that a row left "running" by a process that died can later read "interrupted".
  row_.writer = ThisProcessWriter();
  // Without a store only the open error, if any, becomes the warning.
  if (!store_) {
    if (!openError_.empty()) Fail(openError_);
    return;
  }
  // Bounds how long this job's writes may wait for another program's lock.
  store_->AllowWait(kRecordJobWaitMs);
  std::string error;
  if (store_->Begin(row_, error))
    begun_ = true;
  else
    KeepRow(error);
  // A setting that was read otherwise than it may have been meant.
  if (!warned_ && !openError_.empty()) {
    warned_ = true;
    warning_ = openError_;
  }
}

void CJobRecorder::End(TRecordResult result, const std::string& message, const std::string& detail,
                       const TDeviceHead& head, const TLineCounts& counts) {
  // An End without a Begin, or a second End, does nothing.
  if (!open_) return;
  open_ = false;
  row_.endedMs = clock_.NowMs();
  // Clamped at zero, so a clock stepped back gives 0 rather than a negative duration.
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
  // Only a finished job's file still unhashed, such as one a download wrote, is hashed here.
  if (result == TRecordResult::kDone && !row_.fileName.empty() && row_.fileSha256.empty())
    FileDigest(row_.fileName, row_.fileSha256, row_.fileSize);
  if (!store_) return;
  std::string error;
  // A row whose start could not be written is written whole now (or
  // completes the start that was kept meanwhile).
  if (!begun_) row_.id = 0;
  // Finish with id 0 matches a kept start by writer, start, job and port, or writes the row whole.
  if (!store_->Finish(row_, error)) KeepRow(error);
}

void CJobRecorder::Refused(const TJobStart& start, const TDeviceHead& head, const std::string& text,
                           const std::string& detail) {
  // Nothing crossed the line, so nothing was checked either.
  TJobStart refused = start;
  // Empty counts at both ends make the refused row's traffic zero.
  refused.verified = -1;
  Begin(refused, head, {});
  End(TRecordResult::kRefused, text, detail, head, {});
}

// Swapping empties the warning so it is handed out once; warned_ stays set, so this job raises no
// second warning.
std::string CJobRecorder::TakeWarning() {
  std::string warning;
  warning.swap(warning_);
  return warning;
}
