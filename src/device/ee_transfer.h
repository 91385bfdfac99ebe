#pragma once
// Moving the unit's EEPROM to and from the link's EE buffer: through the
// processor's two-wire interface, driven register by register with ST and LD,
// or through the block forms of LD and ST that some bootloaders serve.
//
// Results: 0 done (also when a stop request ended the transfer early), 1 the
// transfer is not offered or the range is empty or outside the EEPROM (the
// reason is in the trace), 2 the unit's processor has no known TWI registers
// (refused without touching the unit), otherwise the code of the failing
// command (3 address not set, 4 store or load failed).

class CUnitLink;

// The channel's memory table from its head record; returns eeAccess.
int EvaluateMemory(CUnitLink& chan);

// Reads the job range's bytes of the EEPROM into the EE buffer.
int ReadEe(CUnitLink& chan);
// Writes the job range's bytes of the EE buffer to the EEPROM.
int WriteEe(CUnitLink& chan);
