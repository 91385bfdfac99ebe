#pragma once
// Moving the unit's EEPROM to and from the link's EE buffer: through the
// processor's two-wire interface, driven register by register with ST and LD,
// or through the block forms of LD and ST that some bootloaders serve.

class CJobContext;

enum class TEeResult : int {
  kDone = 0,            // also when a stop request ended the transfer early
  kNotPossible = 1,     // not offered, or the range is empty or outside the EEPROM (the trace says which)
  kNoTwiRegisters = 2,  // the unit's processor has no known TWI registers: refused untouched
  kAddressNotSet = 3,   // TWI: a register's address could not be set
  kCommandFailed = 4,   // TWI: a store or load failed; direct: a block read failed
  kBlockRefused = 5,    // direct: the unit refused a block write (NACK)
  kBlockLost = 6,       // direct: a block write got no valid answer
};

// The channel's memory table from its head record; returns eeAccess.
int EvaluateMemory(CJobContext& chan);

// Reads the job range's bytes of the EEPROM into the EE buffer.
TEeResult ReadEe(CJobContext& chan);
// Writes the job range's bytes of the EE buffer to the EEPROM.
TEeResult WriteEe(CJobContext& chan);
