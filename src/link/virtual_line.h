#pragma once
// An in-process full-duplex serial line between two ends: the host end (the
// link layer's port) and the peer end (the simulated unit or a scripted test
// peer). Each end keeps its own baud rate; a byte crosses only when the
// receiving end runs at the rate it was sent with, as on a real line where a
// rate mismatch turns bytes into framing errors. Reads wait with the same
// semantics as the termios port: the byte as soon as it is there, or nothing
// after the wait.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "link/serial_port.h"

class CVirtualLine {
 public:
  class CEnd {
   public:
    // 1 when a byte came within waitMs, else 0. waitMs < 0 waits without bound.
    int Read(uint8_t& b, int waitMs);
    // The same with a finer wait, for peers that keep a byte clock.
    int ReadFor(uint8_t& b, std::chrono::microseconds wait);
    void Write(uint8_t b);
    void Write(const uint8_t* data, size_t n);
    void FlushInput();
    void SetBaud(int baud);
    int Baud() const;
    // Bytes waiting to be read (those sent at another rate included until read).
    size_t Pending() const;
    // Hands every byte sent to this end (at this end's rate) to `receiver` in
    // the writer's thread, at once, instead of queueing it: a peer that answers
    // with no scheduling delay. An empty function restores queueing.
    void SetReceiver(std::function<void(uint8_t)> receiver);

   private:
    friend class CVirtualLine;
    struct TByte {
      uint8_t value;
      int baud;
    };
    CVirtualLine* line_ = nullptr;
    CEnd* other_ = nullptr;
    std::deque<TByte> inbox_;  // guarded by line_->mutex_
    std::condition_variable arrived_;
    std::shared_ptr<const std::function<void(uint8_t)>> receiver_;  // guarded by line_->mutex_
    int baud_ = 57600;
  };

  CVirtualLine();
  CVirtualLine(const CVirtualLine&) = delete;
  CVirtualLine& operator=(const CVirtualLine&) = delete;

  CEnd& Host() { return host_; }
  CEnd& Peer() { return peer_; }

 private:
  mutable std::mutex mutex_;
  CEnd host_;
  CEnd peer_;
};

// The host end of a virtual line as a serial port. It shares ownership of the
// line, so a port outlives a test peer that has already let go of it.
class CVirtualPort final : public CSerialPort {
 public:
  explicit CVirtualPort(std::shared_ptr<CVirtualLine> line, int baud = 57600);

  void SetReadWait(int ms) override;
  int ReadByte(uint8_t& b) override;
  void WriteByte(uint8_t b) override;
  void WriteBytes(const uint8_t* data, int n) override;
  void FlushInput() override;
  TPortSettings SaveSettings() override;
  void RestoreSettings(const TPortSettings& settings) override;
  int Baud() const override;

 private:
  std::shared_ptr<CVirtualLine> line_;
  TPortSettings settings_;
  int readWait_ = 0;
};
