#pragma once
// A serial device as a CSerialPort: raw 8N1 at any integer rate, exclusive to
// this process (TIOCEXCL and an flock that holds for root too), low latency
// asked of the driver, and reads that wait with poll().

#include <memory>

#include "link/serial_port.h"

class CTermiosPort final : public CSerialPort {
 public:
  // Opens `path` at `baud`; nullptr when the device cannot be opened, is held
  // by another user, or is not a terminal.
  static std::unique_ptr<CTermiosPort> Open(const char* path, int baud);
  ~CTermiosPort() override;
  CTermiosPort(const CTermiosPort&) = delete;
  CTermiosPort& operator=(const CTermiosPort&) = delete;

  void SetReadWait(int ms) override;
  int ReadByte(uint8_t& b) override;
  void WriteByte(uint8_t b) override;
  void WriteBytes(const uint8_t* data, int n) override;
  void FlushInput() override;
  TPortSettings SaveSettings() override;
  void RestoreSettings(const TPortSettings& settings) override;
  int Baud() const override;
  bool Lost() const override { return lost_; }

 private:
  explicit CTermiosPort(int fd) : fd_(fd) {}
  void ApplyBaud(int baud);

  int fd_ = -1;
  int readWait_ = 0;
  int baud_ = 0;
  bool lost_ = false;
  TPortSettings settings_;
};
