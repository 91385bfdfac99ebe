#pragma once
// What a row of the production record holds, decided once for both front
// ends: the window and the command line tell the recorder when a job starts
// and how it ended; it takes the rest from the unit's head, the file and the
// channel's counts. A record that cannot be written never changes the job:
// the recorder keeps one warning line for the front end to show.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/job_record.h"
#include "core/device_head.h"
#include "link/job_result.h"
#include "link/line_counts.h"

// Where the record lives: RIZAVAZI_RECORD (a path, "~/..." taken as the
// home directory, or a word for off: off, no, false, none, 0), else off when
// the settings file says so (Record=0, off, no, false, none; a comment after
// ';' aside), else $RIZAVAZI_HOME/record.sqlite (a whole home of its own, as
// tests and portable set-ups use), else $XDG_DATA_HOME/rizavazi/record.sqlite,
// else <home>/.local/share/rizavazi/record.sqlite, the home being $HOME or the
// user's home directory in the password database. With none of them the record
// is off, and every job says why.
struct TRecordPlace {
  bool off = false;
  bool offByChoice = false;  // switched off by the environment or the settings: no job mentions it
  std::filesystem::path path;
  std::string reason;  // why it is off, in words
  std::string note;    // a setting that was not understood, and what was done instead; else empty
};
using TEnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The Record key of the window's settings file.
struct TRecordSetting {
  enum TState : int { kUnset, kOn, kOff, kUnclear } state = kUnset;
  std::string value;  // as written, for the texts
  std::string server;  // RecordServer=, the line's server; empty when not set
};
TRecordSetting ReadRecordSetting(const std::filesystem::path& settingsFile);
// The Record keys of this user's settings file.
TRecordSetting ThisRecordSetting();

// `userHome`: the home directory of the password database.
TRecordPlace RecordPlace(const TEnvironmentLookup& environment, const TRecordSetting& setting,
                         const std::function<std::optional<std::string>()>& userHome);
// The process's own environment, user and settings file.
TRecordPlace ThisRecordPlace();

// The station this process writes from.
struct THostFacts {
  std::string host, user, programVersion;
  int station = 0;
};
THostFacts ThisHost();

// How long a job may be held by another program's lock on the record, in
// all: the opening, and the start and the end of its row.
constexpr int kRecordOpenWaitMs = 500;
constexpr int kRecordJobWaitMs = 500;

// Opens the record of `place` for writing; null (and `error`, unless it is
// off by choice) when there is none to write to. `stopRequested` gives up a
// wait for a lock (Ctrl-C).
std::unique_ptr<CJobRecord> OpenRecord(const TRecordPlace& place, std::string& error,
                                       std::function<bool()> stopRequested = nullptr);

// The job as the front end starts it.
// Every member has an initializer, so that a start naming only its first
// members ({"upload"}) leaves the rest empty without a compiler warning.
struct TJobStart {
  std::string job{};  // upload, download, ee-read, ee-write, head-read
  std::string port{};
  std::string device{};
  int com = 0;
  // The firmware uploaded, or the file the job writes (download, EE read)
  // or reads (EE write).
  std::filesystem::path file{};
  std::string note{};  // the note the upload writes
  // Upload and download: 1 when the job checks what crosses the line, 0
  // when the operator skipped it; -1 for the other jobs.
  int verified = -1;
  // Upload: who signed the file (key name and fingerprint), or "unsigned".
  std::string signer{};
  std::string signerFingerprint{};
  // Upload: the file's bytes as the job writes them (read once for its
  // checks), hashed instead of the file; null: the file is hashed.
  std::shared_ptr<const std::vector<std::uint8_t>> fileBytes{};
};

// Maps the channel's result: done, broken off, else failed.
TRecordResult RecordResultOf(TJobResult result);

class CJobRecorder {
 public:
  // `store` may be null (the record is off, or could not be opened: then
  // `openError` is the warning of the first job).
  CJobRecorder(IJobStore* store, const IWallClock& clock, THostFacts host, std::string openError = "");

  // The job starts: its row is written as "running".
  void Begin(const TJobStart& start, const TDeviceHead& head, const TLineCounts& counts);
  // It ended: the row is completed. Without Begin, nothing.
  void End(TRecordResult result, const std::string& message, const std::string& detail, const TDeviceHead& head,
           const TLineCounts& counts);
  // A check refused the job, or the operator said no: one row, begun and
  // ended. `detail`: the question that was answered no.
  void Refused(const TJobStart& start, const TDeviceHead& head, const std::string& text,
               const std::string& detail = "");
  bool Open() const { return open_; }

  // The warning of this job, once: empty when every row went in.
  std::string TakeWarning();

 private:
  void Fail(const std::string& error);
  // The row could not be written: kept for later, or the warning says so.
  void KeepRow(const std::string& error);
  IJobStore* store_;
  const IWallClock& clock_;
  THostFacts host_;
  std::string openError_;
  TJobRow row_;
  TLineCounts startCounts_;
  bool open_ = false;
  bool begun_ = false;  // the "running" row went in
  bool warned_ = false;
  std::string warning_;
};

// "SHA-256 of a file" as 64 lower-case hex digits, with its size; false when
// it cannot be read.
bool FileDigest(const std::filesystem::path& file, std::string& sha256, int64_t& size);
// The same of bytes in memory.
bool BytesDigest(const std::vector<std::uint8_t>& bytes, std::string& sha256, int64_t& size);

// The head panel's line of a unit's last programming on this PC:
// "Programmed here 2026-12-13 13:05 UTC with 261212a_holmet2_v81.hex".
std::string LastProgrammingLine(const TJobRow& upload);

// "240315-140907-0035a" of a unit whose HW table is valid, else "".
std::string RecordSerial(const TDeviceHead& head);
