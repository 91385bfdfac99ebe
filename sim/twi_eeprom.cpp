/*
 * Models an I2C EEPROM behind a TWI register set: loads and stores to the mapped port, bit-rate,
 * data and control addresses are routed here, and a control write with TWINT set steps a bus state
 * machine. A start records whether the part is powered. The first byte after it selects address
 * 0xA0 for writing or 0xA1 for reading, and two address bytes set the pointer. Following bytes
 * fill a 64-byte page latch, and a stop commits the latched bytes and marks the part busy for its
 * write cycle.
 */
#include "twi_eeprom.h"

namespace {
constexpr uint8_t TWINT = 0x80, TWEA = 0x40, TWSTA = 0x20, TWSTO = 0x10;
constexpr int kPage = 64;
}  // namespace

bool CTwiEeprom::Owns(uint16_t address) const {
  return address == regs_.port || address == regs_.twbr || address == regs_.twdr || address == regs_.twcr;
}

void CTwiEeprom::Reset() {
  portValue_ = 0;
  twbrValue_ = 0;
  data_ = 0xFF;
  control_ = 0;
  state_ = BUS_IDLE;
  latch_.clear();
  latched_.clear();
}

uint8_t CTwiEeprom::Load(uint16_t address) const {
  if (address == regs_.port) return portValue_;
  if (address == regs_.twbr) return twbrValue_;
  if (address == regs_.twdr) return data_;
  return static_cast<uint8_t>(control_ | TWINT);  // every bus step completes at once
}

void CTwiEeprom::Store(uint16_t address, uint8_t value, uint64_t nowUs) {
  if (address == regs_.port) {
    portValue_ = value;
  } else if (address == regs_.twbr) {
    twbrValue_ = value;
  } else if (address == regs_.twdr) {
    data_ = value;
  } else if (address == regs_.twcr) {
    Control(value, nowUs);
  }
}

void CTwiEeprom::Control(uint8_t value, uint64_t nowUs) {
  control_ = value & static_cast<uint8_t>(~TWINT);
  if (!(value & TWINT)) return;
  if (value & TWSTO) {
    if (state_ == BUS_WRITING) Commit(nowUs);
    state_ = BUS_IDLE;
    return;
  }
  if (value & TWSTA) {
    busUp_ = Powered();
    state_ = BUS_STARTED;
    return;
  }
  if (state_ == BUS_DEAD_READ) {
    data_ = 0xFF;  // nobody drives the data line
    return;
  }
  if (state_ == BUS_READING) {
    // Receive one byte; TWEA says whether the master acknowledges it, which
    // only matters for the bytes after it.
    data_ = memory_[pointer_ % memory_.size()];
    pointer_ = static_cast<uint16_t>((pointer_ + 1) % memory_.size());
    (void)TWEA;
    return;
  }
  Transmit(nowUs);
}

void CTwiEeprom::Transmit(uint64_t nowUs) {
  switch (state_) {
    case BUS_STARTED:
      // The part refuses when it was unpowered at the start, is still in its write cycle, or is
      // addressed other than 0xA0/0xA1. A refused read then yields 0xFF bytes, and a refused write
      // is ignored.
      if (!busUp_ || nowUs < busyUntilUs_ || (data_ & 0xFE) != 0xA0) {
        ++refused_;
        state_ = (data_ & 1) ? BUS_DEAD_READ : BUS_IGNORED;
      } else if (data_ & 1) {
        state_ = BUS_READING;
      } else {
        state_ = BUS_ADDR_HI;
      }
      break;
    case BUS_ADDR_HI:
      pointer_ = static_cast<uint16_t>(data_ << 8);
      state_ = BUS_ADDR_LO;
      break;
    case BUS_ADDR_LO:
      pointer_ = static_cast<uint16_t>((pointer_ | data_) % memory_.size());
      latch_.assign(kPage, 0xFF);
      latched_.assign(kPage, false);
      state_ = BUS_WRITING;
      break;
    case BUS_WRITING: {
      const int slot = pointer_ % kPage;
      latch_[slot] = data_;
      latched_[slot] = true;
      // The address counter wraps inside the page, as the part does.
      pointer_ = static_cast<uint16_t>((pointer_ - slot) + (slot + 1) % kPage);
      break;
    }
    default:
      break;
  }
}

void CTwiEeprom::Commit(uint64_t nowUs) {
  bool any = false;
  const uint16_t page = static_cast<uint16_t>(pointer_ - pointer_ % kPage);
  for (int i = 0; i < kPage; ++i) {
    if (!latched_[i]) continue;
    memory_[(page + i) % memory_.size()] = latch_[i];
    any = true;
  }
  // Only a stop that latched at least one byte starts a busy period, so a write that only set the
  // address leaves the part ready for the next start.
  if (any) busyUntilUs_ = nowUs + writeCycleUs_;
  latched_.assign(kPage, false);
}
