#pragma once
// The communication log: a trace of every byte on the link with millisecond
// timing, decoded requests and replies, protocol events, connection events and
// job changes, written to "log.log" in the current directory.
//
// One file per process (CCommLogFile), made by the front end's main when the
// log is on (--log, or the environment variable RIZAVAZI_LOG=1) and handed to
// each channel; without it every writer returns at once and no file is made.
// Each channel keeps its own log (CCommLog): its lines begin with the name of
// its port, and a channel's line goes to the file whole, so that the lines of
// two ports running at once can be told apart and never mix. Callers never
// look at what a writer did.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CCommLogFile {
 public:
  // `clock`: milliseconds (tests run a clock of their own); empty: the
  // process's steady clock.
  explicit CCommLogFile(std::filesystem::path path = "log.log", std::function<int64_t()> clock = {});
  ~CCommLogFile();
  CCommLogFile(const CCommLogFile&) = delete;
  CCommLogFile& operator=(const CCommLogFile&) = delete;

  int64_t Now() const;
  // Opens the file for writing from empty at the first call; false while it
  // cannot be opened (the next call tries again).
  bool Open();
  // Appends `text` as one piece.
  void Write(const std::string& text);
  // Flushes when forced or when the last flush is more than a second ago, so
  // that a crash loses at most about a second of log.
  void Flush(bool force);

 private:
  std::filesystem::path path_;
  std::function<int64_t()> clock_;
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  int64_t lastFlush_ = 0;
};

// The environment's word on the log: RIZAVAZI_LOG=1 turns it on.
bool CommLogWantedByEnvironment();

class CCommLog {
 public:
  // Null: the log is off.
  void SetFile(std::shared_ptr<CCommLogFile> file) { file_ = std::move(file); }
  bool On() const { return file_ != nullptr; }
  // The port every line names (empty: none).
  void SetPortName(std::string name) { portName_ = std::move(name); }

  // 0 when the log is open (a pending new line has been begun), 1 when not.
  int Gate();
  // The next write begins a new line.
  void NewLine() { newLineRequest_ = true; }
  // One byte received (direction 0) or sent (direction 1).
  void Byte(int direction, uint8_t b);
  // One event text.
  void Text(const char* s);
  // One decoded frame: received frames give the descrambled data and its
  // index; sent frames give the whole request (WHAT, DLEN, plain data,
  // checksum), n being data length + 4.
  void Frame(int direction, const uint8_t* bytes, int n, int index);
  // Hands the line begun so far to the file and flushes it; when forced the
  // file is flushed at once, otherwise at most once a second.
  void Flush(bool force);

 private:
  void Stamp();
  void HandOver();

  std::shared_ptr<CCommLogFile> file_;
  std::string portName_;
  std::string line_;  // the line being written, not yet in the file
  bool started_ = false;
  int64_t now_ = 0;
  int64_t lineStart_ = 0;
  int64_t lastPrint_ = 0;
  int lastDirection_ = 0xFF;
  bool newLineRequest_ = false;
};
