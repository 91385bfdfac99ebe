/*
 * Writes a timed trace of link traffic for each channel into one shared file. CCommLogFile guards
 * the FILE with a mutex, opens it on first use and flushes it at most once a second unless forced.
 * Each CCommLog builds its current line in its own string, so lines from different channels reach
 * the file whole. Byte, Text and Frame each call Gate first, which opens the log and begins a
 * requested new line; Flush hands over the part-built line.
 */
#include "link/comm_log.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// The static start is fixed on the first call, so times count from the first use of this clock,
// not from process start.
int64_t SteadyMs() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Indexed by the low four bits of a sent frame's first byte, so every value finds one of the 16
// entries.
const char* const kCommandTags[16] = {"NOP:", "GET_HW_T:", "SET_SPEED:", "GET_ADR:", "SET_ADR:", "RD_FUSES:",
                                      "LK_FUSES:", "GET_DEBUG:", "SND_DATA:", "GET_DATA:", "SND_SPEC:", "GET_CRC:",
                                      "ST:", "LD:", "?:", "RESET:"};

void Append(std::string& s, const char* format, int value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  s += text;
}

}  // namespace

bool CommLogWantedByEnvironment() {
  const char* env = std::getenv("RIZAVAZI_LOG");
  return env && std::strcmp(env, "1") == 0;
}

// ---- the file ----

CCommLogFile::CCommLogFile(std::filesystem::path path, std::function<int64_t()> clock)
    : path_(std::move(path)), clock_(std::move(clock)) {}

CCommLogFile::~CCommLogFile() {
  if (file_) std::fclose(file_);
}

int64_t CCommLogFile::Now() const { return clock_ ? clock_() : SteadyMs(); }

bool CCommLogFile::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) {
    file_ = std::fopen(path_.c_str(), "w");
    lastFlush_ = Now();
  }
  return file_ != nullptr;
}

void CCommLogFile::Write(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) std::fwrite(text.data(), 1, text.size(), file_);
}

void CCommLogFile::Flush(bool force) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  const int64_t now = Now();
  // With lastFlush_ 5000, a write at 5900 is not flushed, but one at 6001 is.
  if (force || now - lastFlush_ > 1000) {
    lastFlush_ = now;
    std::fflush(file_);
  }
}

// ---- one channel's log ----

int CCommLog::Gate() {
  if (!file_) return 1;
  now_ = file_->Now();
  // A failed open leaves started_ false, so the next write tries again.
  if (!started_) {
    if (!file_->Open()) return 1;
    started_ = true;
    lineStart_ = lastPrint_ = now_;
    newLineRequest_ = true;
  }
  if (newLineRequest_) {
    newLineRequest_ = false;
    HandOver();
    line_ += '\n';
    if (!portName_.empty()) line_ += portName_ + ' ';
    // The time since the previous line began, padded to four digits: 5 ms gives "0005ms:".
    Append(line_, "%04ims:", static_cast<int>(now_ - lineStart_));
    lineStart_ = now_;
    lastPrint_ = now_;
    // 0xFF matches neither direction, so the first Byte of each line writes its R: or W: tag.
    lastDirection_ = 0xFF;
  }
  return 0;
}

void CCommLog::HandOver() {
  if (line_.empty()) return;
  file_->Write(line_);
  line_.clear();
  file_->Flush(false);
}

void CCommLog::Stamp() {
  if (now_ != lastPrint_) {
    // With lastPrint_ 100 and now_ 130 this adds "<+0030ms>".
    Append(line_, "<+%04ims>", static_cast<int>(now_ - lastPrint_));
    lastPrint_ = now_;
  }
}

void CCommLog::Byte(int direction, uint8_t b) {
  if (Gate()) return;
  if (direction != lastDirection_) {
    lastDirection_ = direction;
    line_ += direction ? "W:" : "R:";
  }
  Stamp();
  Append(line_, "%02x,", b);
}

void CCommLog::Text(const char* s) {
  if (Gate()) return;
  Stamp();
  line_ += s;
  line_ += ' ';
}

void CCommLog::Frame(int direction, const uint8_t* bytes, int n, int index) {
  if (Gate()) return;
  if (direction == 0) {
    Append(line_, "[in(%i):", index);
    for (int i = 0; i < n; ++i) Append(line_, "%02x", bytes[i]);
  } else {
    const uint8_t what = n > 0 ? bytes[0] : 0;
    line_ += "[out:";
    if (what & 0x10) line_ += "(rdpg)";
    if (what & 0x20) line_ += "(erpg)";
    if (what & 0x40) line_ += "(wrpg)";
    line_ += kCommandTags[what & 0x0F];
    // Since n is the data length + 4, indices 2 to n-3 are the data bytes alone: n = 6 prints
    // bytes 2 and 3.
    for (int i = 2; i <= n - 3; ++i) Append(line_, "%02x", bytes[i]);
  }
  line_ += "] ";
}

void CCommLog::Flush(bool force) {
  // Before the first write nothing has been begun and the file may be unopened.
  if (!file_ || !started_) return;
  HandOver();
  file_->Flush(force);
}
