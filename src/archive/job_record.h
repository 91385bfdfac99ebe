#pragma once
// The production record: one row per job that talked to a unit, kept in an
// SQLite database on this PC, so that a workshop can answer which firmware
// went into which unit, when, where, and whether it took. Several windows and
// command-line runs (and the ports of one run) write into one file at once:
// the journal is a write-ahead log and a writer waits a while for another.
//
// A row is written when its job starts ("running") and completed at its end.
// A row whose writer died meanwhile reads as "interrupted": each row carries
// its writer's identity (pid, the process's start time and the boot), which
// outlives neither a reboot nor a reused pid.
//
// A record never holds a job: a writer waits a bounded time for another
// program's lock, and a row that still cannot go in is kept in a file beside
// the record ("<record>.pending"), which the next program that opens the
// record for writing empties into it. A database that is neither empty nor
// this program's is refused and left exactly as it was.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

enum class TRecordResult : int { kRunning = 0, kDone, kFailed, kBrokenOff, kRefused, kInterrupted };

// "running", "done", "failed", "broken off", "refused", "interrupted"
const char* RecordResultName(TRecordResult result);
std::optional<TRecordResult> RecordResultOfName(const std::string& name);

// Who wrote a row: enough to tell later whether that process still lives.
struct TWriterIdentity {
  long pid = 0;
  long long startTicks = 0;  // the process's start, in clock ticks after boot
  std::string bootId;
};
TWriterIdentity ThisProcessWriter();
bool WriterAlive(const TWriterIdentity& writer);

// The time of day, handed in so that what a row says of time can be tested.
class IWallClock {
 public:
  virtual ~IWallClock() = default;
  virtual int64_t NowMs() const = 0;  // milliseconds since 1970-01-01 UTC
};
const IWallClock& SystemWallClock();

// "2026-12-13T13:05:07.123Z"; "" for 0.
std::string UtcText(int64_t ms);
// "2026-12-13", "2026-12-13T13:05", "2026-12-13 13:05:07" (UTC) to ms;
// nothing for a date or time that does not exist (2026-02-30, 24:00).
std::optional<int64_t> ParseUtcText(const std::string& text);

struct TJobRow {
  int64_t id = 0;
  std::string job;  // upload, download, ee-read, ee-write, head-read
  int64_t startedMs = 0;
  int64_t endedMs = 0;  // 0 while running
  std::string host, user;
  int station = 0;
  std::string port, device;
  int com = 0;
  std::string programVersion;
  std::string serial;
  int hwKey = -1;
  std::string hwName, processor, commandSet;
  std::string markBefore, markAfter;
  std::string fileName;
  int64_t fileSize = -1;
  std::string fileSha256;
  std::string note;
  TRecordResult result = TRecordResult::kRunning;
  std::string message, detail;
  int64_t durationMs = 0;
  int64_t bytesOut = 0, bytesIn = 0, retries = 0, nacks = 0;
  TWriterIdentity writer;
  // Whether the job checked what crossed the line (an upload's read-back, a
  // download's second read): 1 checked, 0 skipped by the operator, -1 not
  // known (a job that checks nothing, or a row from before it was kept).
  int verified = -1;
  // Who signed the firmware an upload wrote: the key's name and fingerprint,
  // or "unsigned"; empty (NULL) for other jobs and older rows.
  std::string signer, signerFingerprint;
};

struct TRecordFilter {
  std::optional<std::string> serial;
  std::optional<std::string> serialPart;  // rows whose serial contains it
  // The port in any spelling: a COM number matches its rows whatever way the
  // port was given; a device path matches the rows of that device.
  std::optional<int> com;
  std::optional<std::string> device;
  std::optional<TRecordResult> result;
  std::optional<std::string> signer;  // the signer's key name or fingerprint, or "unsigned"
  std::optional<int64_t> sinceMs, untilMs;  // started at or after / before
  std::optional<int> station;               // the station number the rows were written on
  int limit = 0;                            // 0: all
};

// A row as the line's server takes it: the row, the revision it is at, and
// the columns the row struct does not carry (NULL is empty).
struct TWaitingRow {
  TJobRow row;
  int64_t revision = 0;
  std::string signer, signerFingerprint;
};

struct TRecordStats {
  int64_t jobs = 0;
  std::vector<std::pair<std::string, int64_t>> perResult, perFirmware, perPort;  // most first
  int64_t medianDurationMs = -1;  // of ended jobs; -1 when none
};

// Where the rows go; the recorder of a job speaks only to this, so that a
// store that fails can be handed in.
class IJobStore {
 public:
  virtual ~IJobStore() = default;
  // Inserts the row and sets its id; false with `error` set when it could not.
  virtual bool Begin(TJobRow& row, std::string& error) = 0;
  // Completes the row of row.id; with id 0 the row of the same writer,
  // start, job and port, or writes the row whole when there is none.
  virtual bool Finish(const TJobRow& row, std::string& error) = 0;
  // Keeps a row that could not be written now, for the next program that
  // opens the record; false with `error` set when it cannot be kept either.
  virtual bool Keep(const TJobRow& row, std::string& error) = 0;
  // How long the writes that follow may wait for another program's lock, in all.
  virtual void AllowWait(int ms) = 0;
};

struct TRecordOpenOptions {
  // How long opening (and the writes until the next AllowWait) may wait for
  // another program's lock, in all.
  int busyTimeoutMs = 5000;
  bool readOnly = false;
  int maxPages = 0;  // a limit on the file's pages (0: none): a full disk, for tests
  // Asked while waiting for a lock or running a long query: true gives it
  // up (Ctrl-C).
  std::function<bool()> stopRequested = nullptr;
  // Sleeps that long while waiting for a lock; the system's sleep when empty.
  std::function<void(int ms)> sleep = nullptr;
};

class CJobRecord : public IJobStore {
 public:
  // Opens (and creates, unless read-only) the database, brings its schema to
  // this program's version and writes the rows kept beside it. Only a
  // regular file is opened, and a database of another program is refused
  // untouched. Read-only, a record whose directory the user cannot write is
  // read all the same when nothing of it waits in its write-ahead log. Null
  // with `error` set when it cannot.
  static std::unique_ptr<CJobRecord> Open(const std::filesystem::path& path, std::string& error,
                                          const TRecordOpenOptions& options = {});
  // The file beside a record that keeps the rows it could not take.
  static std::filesystem::path PendingPath(const std::filesystem::path& record);
  ~CJobRecord() override;
  CJobRecord(const CJobRecord&) = delete;
  CJobRecord& operator=(const CJobRecord&) = delete;

  bool Begin(TJobRow& row, std::string& error) override;
  bool Finish(const TJobRow& row, std::string& error) override;
  bool Keep(const TJobRow& row, std::string& error) override;
  void AllowWait(int ms) override { waitLeftMs_ = ms; }

  // Writes the rows kept beside the record into it; false with `error` set
  // when they stay where they are (the record is still locked).
  bool WritePending(std::string& error);
  // How many rows wait beside the record.
  int PendingCount() const;

  // Newest first. Rows still "running" whose writer is gone read "interrupted".
  bool Query(const TRecordFilter& filter, std::vector<TJobRow>& rows, std::string& error) const;
  // How many rows the filter matches, its limit aside.
  bool Count(const TRecordFilter& filter, int64_t& count, std::string& error) const;
  bool Stats(std::optional<int64_t> sinceMs, TRecordStats& stats, std::string& error) const;
  // The latest successful upload to the unit of `serial`, including one
  // that still waits beside the record.
  std::optional<TJobRow> LastUpload(const std::string& serial) const;
  // Writes "interrupted" into the rows of writers that are gone; their count.
  int SweepInterrupted();

  // The record's own id (32 hex digits, made when the record was), which
  // tells its rows from every other record's on the line's server.
  std::string RecordId() const;
  // Up to `limit` rows that the line's server has not confirmed at their
  // revision, oldest first. A row still being written by a live job waits
  // for its end; a "running" row whose writer is gone goes as "interrupted".
  bool Waiting(int limit, std::vector<TWaitingRow>& rows, std::string& error) const;
  // How many rows Waiting would hand out in all.
  int64_t WaitingCount() const;
  // The server has these rows at these revisions: a row that changed since
  // it was read keeps waiting. Also notes the time of this successful send.
  bool MarkSent(const std::vector<std::pair<int64_t, int64_t>>& idRevisions, int64_t nowMs, std::string& error);
  // When the server last took rows from this record (ms since 1970), 0 never.
  int64_t LastSentMs() const;

  // 1: the first; 2: one canonical name for each port.
  static constexpr int kSchemaVersion = 4;

 private:
  CJobRecord(sqlite3* db, std::filesystem::path path, const TRecordOpenOptions& options);
  static int WaitForLock(void* record, int count);
  enum class TOwner : int { kOurs, kForeign, kUnreadable };
  TOwner Owner(std::string& error);
  bool Upgrade(std::string& error);
  bool Insert(TJobRow& row, std::string& error);
  bool Update(const TJobRow& row, std::string& error);
  bool ReadAll(std::vector<TJobRow>& rows) const;
  bool Apply(const TJobRow& row);
  std::optional<TJobRow> OwnLastUpload(const std::string& serial) const;
  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
  TRecordOpenOptions options_;
  int waitLeftMs_ = 0;
};

