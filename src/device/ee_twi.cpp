// The serial EEPROM on the processor's two-wire bus, driven through the TWI
// registers with single-byte stores and loads. No status register is read
// between bus steps: each step is one exchange.

#include "device/ee_memory.h"
#include "device/ee_transfer_ways.h"
#include "device/job_context.h"
#include "device/programming_common.h"

namespace {

constexpr TByteResult kByteDone = TByteResult::kDone;

constexpr uint8_t kBitRate = 0x0C;
constexpr uint8_t kBusWrite = 0xA0;
constexpr uint8_t kBusRead = 0xA1;
constexpr uint8_t TWCR_START = 0xE4;
constexpr uint8_t TWCR_BYTE = 0x84;
constexpr uint8_t TWCR_BYTE_ACK = 0xC4;
constexpr uint8_t TWCR_STOP_WRITE = 0x94;
constexpr uint8_t TWCR_STOP_READ = 0xD4;
constexpr int kEePage = 64;
constexpr int kRestartWaitMs = 10;
constexpr int kPageWriteMs = 20;

TEeResult EeResultOf(TByteResult r) {
  switch (r) {
    case TByteResult::kDone: return TEeResult::kDone;
    case TByteResult::kAddressNotSet: return TEeResult::kAddressNotSet;
    case TByteResult::kCommandFailed: return TEeResult::kCommandFailed;
  }
  return TEeResult::kCommandFailed;
}

class CTwiBus {
 public:
  explicit CTwiBus(CJobContext& chan) : chan_(chan), regs_(chan.MemoryTable().twi) {}

  // Pull-ups on and the bit rate; kDone or the failing store's result.
  TByteResult Open() {
    const uint8_t pullUps = static_cast<uint8_t>(TwiPortValue(chan_.MemoryTable().eeKind));
    if (const TByteResult r = Store(regs_.port, pullUps); r != kByteDone) return r;
    return Store(regs_.twbr, kBitRate);
  }
  TByteResult Control(uint8_t value) { return Store(regs_.twcr, value); }
  TByteResult SendByte(uint8_t value) {
    if (const TByteResult r = Store(regs_.twdr, value); r != kByteDone) return r;
    return Control(TWCR_BYTE);
  }
  // Start condition, the EEPROM's write address and a memory address.
  TByteResult Address(int address) {
    if (const TByteResult r = Control(TWCR_START); r != kByteDone) return r;
    if (const TByteResult r = SendByte(kBusWrite); r != kByteDone) return r;
    if (const TByteResult r = SendByte(static_cast<uint8_t>(address >> 8)); r != kByteDone) return r;
    return SendByte(static_cast<uint8_t>(address));
  }
  TByteResult Load(uint8_t& value) { return chan_.Link().LoadUnitByte(static_cast<uint32_t>(regs_.twdr), value); }

 private:
  TByteResult Store(int reg, uint8_t value) { return chan_.Link().StoreUnitByte(static_cast<uint32_t>(reg), value); }

  CJobContext& chan_;
  TTwiRegisters regs_;
};

// The bytes of a read; `stopped` when a stop request ended it early.
TByteResult ReadBytes(CJobContext& chan, CTwiBus& bus, bool& stopped) {
  const int length = chan.JobRange().length;
  for (int i = 0; i < length; ++i) {
    if (chan.StopAsked()) {
      bus.Control(TWCR_STOP_READ);
      stopped = true;
      return kByteDone;
    }
    chan.SetStepProgress(i);
    if (const TByteResult r = bus.Control(i < length - 1 ? TWCR_BYTE_ACK : TWCR_BYTE); r != kByteDone) return r;
    if (const TByteResult r = bus.Load(chan.EeBuffer()[i]); r != kByteDone) return r;
  }
  return kByteDone;
}

// One bus transaction from `address` to the end of its 64-byte page or of
// the range; `i` advances over the bytes sent. True when a stop request ended it.
bool WriteOnePage(CJobContext& chan, CTwiBus& bus, int& i, int address, int pageEnd, TByteResult& code) {
  if ((code = bus.Address(address)) != kByteDone) return false;
  const int length = chan.JobRange().length;
  while (i < length && address < pageEnd) {
    if (chan.StopAsked()) {
      bus.Control(TWCR_STOP_READ);
      return true;
    }
    chan.SetStepProgress(i);
    if ((code = bus.SendByte(chan.EeBuffer()[i])) != kByteDone) return false;
    ++i;
    ++address;
  }
  if ((code = bus.Control(TWCR_STOP_WRITE)) != kByteDone) return false;
  chan.Link().Wait(kPageWriteMs);
  return false;
}

}  // namespace

TEeResult ReadEeTwi(CJobContext& chan) {
  CTwiBus bus(chan);
  if (const TByteResult r = bus.Open(); r != kByteDone) return EeResultOf(r);
  if (const TByteResult r = bus.Address(chan.JobRange().start); r != kByteDone) return EeResultOf(r);
  // A repeated start for reading.
  if (const TByteResult r = bus.Control(TWCR_START); r != kByteDone) return EeResultOf(r);
  chan.Link().Wait(kRestartWaitMs);
  if (const TByteResult r = bus.SendByte(kBusRead); r != kByteDone) return EeResultOf(r);
  bool stopped = false;
  if (const TByteResult r = ReadBytes(chan, bus, stopped); r != kByteDone) return EeResultOf(r);
  if (stopped) return TEeResult::kDone;
  chan.Link().Wait(kRestartWaitMs);
  return EeResultOf(bus.Control(TWCR_STOP_READ));
}

TEeResult WriteEeTwi(CJobContext& chan) {
  CTwiBus bus(chan);
  if (const TByteResult r = bus.Open(); r != kByteDone) return EeResultOf(r);
  const TJobRange range = chan.JobRange();
  int i = 0;
  for (int page = range.start - range.start % kEePage; i < range.length; page += kEePage) {
    TByteResult code = kByteDone;
    const int address = page > range.start ? page : range.start;
    if (WriteOnePage(chan, bus, i, address, page + kEePage, code)) return TEeResult::kDone;
    if (code != kByteDone) return EeResultOf(code);
  }
  return TEeResult::kDone;
}
