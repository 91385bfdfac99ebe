/*
 * Connects two ends of an in-process line and wraps the host end as a serial port. Both ends guard
 * their queues with the line's one mutex. A write either queues bytes in the other end's inbox,
 * tagged with the writer's rate, and wakes its reader, or hands them straight to that end's
 * receiver outside the lock. A read throws away queued bytes whose tag differs from the reader's
 * rate at read time. CVirtualPort sends every call to the host end, and keeps its settings only so
 * that they can be saved and restored.
 */
#include "link/virtual_line.h"

CVirtualLine::CVirtualLine() {
  // Write delivers to other_, and each end reaches the shared mutex through line_, so both links
  // must be set before either end is used.
  host_.line_ = this;
  host_.other_ = &peer_;
  peer_.line_ = this;
  peer_.other_ = &host_;
}

int CVirtualLine::CEnd::Read(uint8_t& b, int waitMs) {
  if (waitMs >= 0) return ReadFor(b, std::chrono::milliseconds(waitMs));
  return ReadFor(b, std::chrono::microseconds(-1));
}

int CVirtualLine::CEnd::ReadFor(uint8_t& b, std::chrono::microseconds wait) {
  const bool forever = wait.count() < 0;
  std::unique_lock<std::mutex> lock(line_->mutex_);
  const auto deadline = std::chrono::steady_clock::now() + (forever ? std::chrono::microseconds(0) : wait);
  for (;;) {
    while (!inbox_.empty()) {
      const TByte got = inbox_.front();
      inbox_.pop_front();
      // The rate is compared when the byte is read, not when it is sent. A byte queued at 57600
      // and read after SetBaud(115200) is dropped here. Pending still counts it until then.
      if (got.baud == baud_) {
        b = got.value;
        return 1;
      }
      // Sent at another rate: the receiver sees a framing error, not a byte.
    }
    if (forever) {
      arrived_.wait(lock);
    } else if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && inbox_.empty()) {
      return 0;
    }
  }
}

void CVirtualLine::CEnd::Write(uint8_t b) { Write(&b, 1); }

void CVirtualLine::CEnd::Write(const uint8_t* data, size_t n) {
  // The receiver is copied out under the lock and called after the lock is released. So a receiver
  // that writes its answer back on the line does not try to lock the non-recursive mutex it would
  // otherwise already hold.
  std::shared_ptr<const std::function<void(uint8_t)>> receiver;
  bool sameRate = false;
  {
    std::lock_guard<std::mutex> lock(line_->mutex_);
    if (other_->receiver_) {
      receiver = other_->receiver_;
      // The rate match is taken at write time. A receiver whose end changes rate later still gets
      // what was sent before.
      sameRate = other_->baud_ == baud_;
    } else {
      for (size_t i = 0; i < n; ++i) other_->inbox_.push_back({data[i], baud_});
    }
  }
  if (receiver) {
    // Bytes sent at another rate are lost to the receiver, as on a real line.
    if (sameRate)
      for (size_t i = 0; i < n; ++i) (*receiver)(data[i]);
    return;
  }
  // Only the queueing path wakes a reader. Bytes handed to a receiver never reach the inbox.
  other_->arrived_.notify_all();
}

void CVirtualLine::CEnd::SetReceiver(std::function<void(uint8_t)> receiver) {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  // An empty function is stored as null, which sends later writes back to the inbox.
  receiver_ = receiver ? std::make_shared<const std::function<void(uint8_t)>>(std::move(receiver)) : nullptr;
}

void CVirtualLine::CEnd::FlushInput() {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  inbox_.clear();
}

void CVirtualLine::CEnd::SetBaud(int baud) {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  baud_ = baud;
}

int CVirtualLine::CEnd::Baud() const {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  return baud_;
}

size_t CVirtualLine::CEnd::Pending() const {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  return inbox_.size();
}

CVirtualPort::CVirtualPort(std::shared_ptr<CVirtualLine> line, int baud) : line_(std::move(line)) {
  line_->Host().SetBaud(baud);
  settings_.baud = baud;
}

void CVirtualPort::SetReadWait(int ms) {
  // A negative wait is clamped to 0, so a port read never waits without bound. A wait of 0 makes
  // Read return at once when the inbox is empty.
  readWait_ = ms < 0 ? 0 : ms;
  settings_.timeouts[0] = ms == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
  settings_.timeouts[1] = 0;
  settings_.timeouts[2] = static_cast<uint32_t>(readWait_);
  settings_.timeouts[3] = 0;
  settings_.timeouts[4] = 0;
}

int CVirtualPort::ReadByte(uint8_t& b) { return line_->Host().Read(b, readWait_); }

void CVirtualPort::WriteByte(uint8_t b) { line_->Host().Write(b); }

void CVirtualPort::WriteBytes(const uint8_t* data, int n) {
  if (n > 0) line_->Host().Write(data, static_cast<size_t>(n));
}

void CVirtualPort::FlushInput() { line_->Host().FlushInput(); }

TPortSettings CVirtualPort::SaveSettings() { return settings_; }

void CVirtualPort::RestoreSettings(const TPortSettings& settings) {
  settings_ = settings;
  // Only the third timeout slot drives the virtual read, so restoring saved settings brings back
  // the same read wait.
  readWait_ = static_cast<int>(settings.timeouts[2]);
  // A rate of 0 or below leaves the line's current rate unchanged.
  if (settings.baud > 0) line_->Host().SetBaud(settings.baud);
}

int CVirtualPort::Baud() const { return line_->Host().Baud(); }
