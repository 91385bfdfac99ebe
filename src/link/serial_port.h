#pragma once
// The one interface through which everything above the port layer reaches a
// serial line. Two backends implement it: the termios port for real devices and
// the virtual port, an in-process line to a peer (the simulated unit, scripted
// test peers).

#include <cstdint>

// The port's timeout record and line settings as a whole: saved when the worker
// starts and written back when it stops, so that a speed change made during a
// connection does not outlive it.
struct TPortSettings {
  // interval wait, read wait per byte, constant read wait, write wait per byte,
  // constant write wait (milliseconds)
  uint32_t timeouts[5] = {};
  int baud = 0;
};

class CSerialPort {
 public:
  virtual ~CSerialPort() = default;

  // How long one ReadByte may wait for a byte; 0 returns at once with a byte
  // already received or with nothing.
  virtual void SetReadWait(int ms) = 0;
  // 1 when a byte came within the read wait, else 0. A line that failed for a
  // moment waits out the wait and returns 0, so that it never makes a
  // caller's loop spin; a line that is gone for good (Lost) returns 0 at once.
  virtual int ReadByte(uint8_t& b) = 0;
  // Hands one byte to the line; no write timeout, result not reported.
  virtual void WriteByte(uint8_t b) = 0;
  // Hands a whole frame to the line in one go: one system call instead of
  // one per byte, which at 1 Mbaud costs as much as the bytes' line time.
  virtual void WriteBytes(const uint8_t* data, int n) {
    for (int i = 0; i < n; ++i) WriteByte(data[i]);
  }
  // Abandons whatever was received and not yet read.
  virtual void FlushInput() = 0;

  virtual TPortSettings SaveSettings() = 0;
  virtual void RestoreSettings(const TPortSettings& settings) = 0;

  // The rate the line actually runs at (as the driver applied it).
  virtual int Baud() const = 0;

  // True once the device has hung up or vanished (an adapter pulled out): it
  // will never carry a byte again, and only closing it helps. Reads then
  // return at once and writes send nothing.
  virtual bool Lost() const { return false; }
};
