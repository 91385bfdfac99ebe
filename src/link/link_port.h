#pragma once
// The channel's serial port as the link uses it: opened by COM number or by
// path, reopened at another rate, its settings kept across a worker's run,
// and read with a wait that a stop or a pulled cable cuts short. Every byte
// is counted in the exchange and written to the communication log; a port
// that hangs up is noted there once.

#include <cstdint>
#include <memory>

#include "link/comm_log.h"
#include "link/job_exchange.h"
#include "link/serial_port.h"

class CPortOpener;

class CLinkPort {
 public:
  // `exchange` and `log` outlive the port.
  CLinkPort(CJobExchange& exchange, CCommLog& log) : exchange_(exchange), log_(log) {}
  CLinkPort(const CLinkPort&) = delete;
  CLinkPort& operator=(const CLinkPort&) = delete;

  // Opens COMn; 0, or 1 with the message "COM Open - port %s cann't be opened".
  int Open(int n, int baud);
  // Opens a device path as it is; same results.
  int OpenPath(const char* path, int baud);
  // Which COM number opens what; null: real devices only.
  void SetOpener(std::shared_ptr<CPortOpener> opener) { opener_ = std::move(opener); }
  // Reopens what was opened last at another rate, with the read wait it had; 0 or 1.
  int Reopen(int baud);
  // Abandons what was received and releases the port.
  void Close();
  // Takes `port` as this link's port (a port a test or the host made).
  void Adopt(std::unique_ptr<CSerialPort> port);
  bool Has() const { return port_ != nullptr; }
  // The rate the host's side runs at; 0 without a port.
  int Baud() const { return port_ ? port_->Baud() : 0; }

  // Keeps the settings the port has now, for Restore when the worker ends.
  void SaveSettings();
  // Puts the kept settings back; the read wait is the port's own again.
  void RestoreSettings();

  // The wait for each byte read, in ms (0: what has come only).
  void SetReadTimeout(int ms);
  // The wait last set; -1 while the port's own applies.
  int ReadTimeout() const { return readTimeout_; }
  // 1 with a byte in `b`, or 0 when none came within the wait.
  int ReadByte(uint8_t& b);
  void WriteByte(uint8_t b);
  // A whole frame in one write.
  void WriteBytes(const uint8_t* data, int n);

 private:
  friend class CSessionAccess;  // tests look inside (tests/support/session_access.h)

  int OpenCurrent(int baud, char* name, size_t nameSize);
  void NoteLost();

  CJobExchange& exchange_;
  CCommLog& log_;
  std::unique_ptr<CSerialPort> port_;
  TPortSettings saved_;  // timeouts and line settings found when the worker started
  int readTimeout_ = -1;
  // The read wait the port has now: long waits are read in slices, so that a
  // stop or a pulled cable never waits for a byte that cannot come.
  int portWait_ = -1;
  int number_ = 0;
  char path_[256] = {};  // set instead of number_ when opened by path
  std::shared_ptr<CPortOpener> opener_;
};
