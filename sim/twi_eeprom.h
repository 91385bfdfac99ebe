#pragma once
// The AVR's two-wire interface as the bootloader's ST and LD commands reach
// it (port register for the bus pull-ups, TWBR, TWDR, TWCR in data space), with
// a 16 KiB serial EEPROM on the bus at 0xA0 (write) / 0xA1 (read): 16-bit
// memory address high byte first, 64-byte write pages whose address counter
// wraps inside the page, the page programmed at the stop condition. The bus
// only works while the port register drives the pull-up bits the board needs;
// otherwise every transfer reads 0xFF and writes nothing, as on the board.
// While the EEPROM programs a page it does not acknowledge its address.

#include <cstdint>
#include <vector>

struct TUnitTwiRegisters {
  uint16_t port = 0;
  uint16_t twbr = 0;
  uint16_t twdr = 0;
  uint16_t twcr = 0;
  uint8_t pullups = 0x03;  // port bits that power the bus pull-ups
};

class CTwiEeprom {
 public:
  CTwiEeprom(std::vector<uint8_t>& memory, const TUnitTwiRegisters& regs) : memory_(memory), regs_(regs) {}

  bool Owns(uint16_t address) const;
  // ST to one of the registers; nowUs drives the EEPROM's write cycle.
  void Store(uint16_t address, uint8_t value, uint64_t nowUs);
  uint8_t Load(uint16_t address) const;
  // How long one page takes to program (0: at once).
  void SetWriteCycleUs(uint64_t us) { writeCycleUs_ = us; }
  // Bus transactions that were refused (address not acknowledged); for tests.
  int RefusedAddresses() const { return refused_; }
  void Reset();

 private:
  enum TBusState { BUS_IDLE, BUS_STARTED, BUS_ADDR_HI, BUS_ADDR_LO, BUS_WRITING, BUS_READING, BUS_IGNORED, BUS_DEAD_READ };
  bool Powered() const { return (portValue_ & regs_.pullups) == regs_.pullups; }
  void Control(uint8_t value, uint64_t nowUs);
  void Transmit(uint64_t nowUs);
  void Commit(uint64_t nowUs);

  std::vector<uint8_t>& memory_;
  TUnitTwiRegisters regs_;
  uint8_t portValue_ = 0;
  uint8_t twbrValue_ = 0;
  uint8_t data_ = 0xFF;
  uint8_t control_ = 0;
  TBusState state_ = BUS_IDLE;
  bool busUp_ = false;
  uint16_t pointer_ = 0;
  std::vector<uint8_t> latch_;
  std::vector<bool> latched_;
  uint64_t busyUntilUs_ = 0;
  uint64_t writeCycleUs_ = 0;
  int refused_ = 0;
};
