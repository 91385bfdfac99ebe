// The serial EEPROM on the processor's two-wire bus, driven through the TWI
// registers with single-byte stores and loads. No status register is read
// between bus steps: each step is one exchange.

#include "device/ee_memory.h"
#include "device/ee_transfer_ways.h"
#include "device/programming_common.h"
#include "link/link_session.h"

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

class CTwiBus {
 public:
  explicit CTwiBus(CLinkSession& chan) : chan_(chan), regs_(chan.memoryTable.twi) {}

  // Pull-ups on and the bit rate; 0 or the failing store's code.
  TByteResult Open() {
    const uint8_t pullUps = static_cast<uint8_t>(TwiPortValue(chan_.memoryTable.eeKind));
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
  TByteResult Load(uint8_t& value) { return chan_.LoadByte(static_cast<uint32_t>(regs_.twdr), value); }

 private:
  TByteResult Store(int reg, uint8_t value) { return chan_.StoreByte(static_cast<uint32_t>(reg), value); }

  CLinkSession& chan_;
  TTwiRegisters regs_;
};

// The bytes of a read; `stopped` when a stop request ended it early.
TByteResult ReadBytes(CLinkSession& chan, CTwiBus& bus, bool& stopped) {
  const int length = chan.rangeLength;
  for (int i = 0; i < length; ++i) {
    if (chan.StopRequested()) {
      bus.Control(TWCR_STOP_READ);
      stopped = true;
      return kByteDone;
    }
    chan.SetPhaseProgress(i);
    if (const TByteResult r = bus.Control(i < length - 1 ? TWCR_BYTE_ACK : TWCR_BYTE); r != kByteDone) return r;
    if (const TByteResult r = bus.Load(chan.eeBuffer[i]); r != kByteDone) return r;
  }
  return kByteDone;
}

// One bus transaction from `address` to the end of its 64-byte page or of
// the range; `i` advances over the bytes sent. 1 when a stop request ended it.
int WriteOnePage(CLinkSession& chan, CTwiBus& bus, int& i, int address, int pageEnd, TByteResult& code) {
  if ((code = bus.Address(address)) != kByteDone) return 0;
  while (i < chan.rangeLength && address < pageEnd) {
    if (chan.StopRequested()) {
      bus.Control(TWCR_STOP_READ);
      return 1;
    }
    chan.SetPhaseProgress(i);
    if ((code = bus.SendByte(chan.eeBuffer[i])) != kByteDone) return 0;
    ++i;
    ++address;
  }
  if ((code = bus.Control(TWCR_STOP_WRITE)) != kByteDone) return 0;
  chan.Pause(kPageWriteMs);
  return 0;
}

}  // namespace

int ReadEeTwi(CLinkSession& chan) {
  CTwiBus bus(chan);
  if (const TByteResult r = bus.Open(); r != kByteDone) return ResultNumber(r);
  if (const TByteResult r = bus.Address(chan.rangeStart); r != kByteDone) return ResultNumber(r);
  // A repeated start for reading.
  if (const TByteResult r = bus.Control(TWCR_START); r != kByteDone) return ResultNumber(r);
  chan.Pause(kRestartWaitMs);
  if (const TByteResult r = bus.SendByte(kBusRead); r != kByteDone) return ResultNumber(r);
  bool stopped = false;
  if (const TByteResult r = ReadBytes(chan, bus, stopped); r != kByteDone) return ResultNumber(r);
  if (stopped) return 0;
  chan.Pause(kRestartWaitMs);
  return ResultNumber(bus.Control(TWCR_STOP_READ));
}

int WriteEeTwi(CLinkSession& chan) {
  CTwiBus bus(chan);
  if (const TByteResult r = bus.Open(); r != kByteDone) return ResultNumber(r);
  int i = 0;
  for (int page = chan.rangeStart - chan.rangeStart % kEePage; i < chan.rangeLength; page += kEePage) {
    TByteResult code = kByteDone;
    const int address = page > chan.rangeStart ? page : chan.rangeStart;
    if (WriteOnePage(chan, bus, i, address, page + kEePage, code) != 0) return 0;
    if (code != kByteDone) return ResultNumber(code);
  }
  return 0;
}
