#pragma once
// Moving the unit's EEPROM to and from the channel's eeBuffer: through the
// processor's two-wire interface, driven register by register with ST and LD,
// or through the block forms of LD and ST that some bootloaders serve.
//
// Results: 0 done (also when a stop request ended the transfer early), 1 the
// transfer is not offered or the range is empty or outside the EEPROM (the
// reason is in traceText), 2 the unit's processor has no known TWI registers
// (refused without touching the unit), otherwise the code of the failing
// command (3 address not set, 4 store or load failed).

class CUnitLink;

// The channel's memory table from its head record; returns eeAccess.
int EvaluateMemory(CUnitLink& chan);

// Reads rangeLength bytes from EE address rangeStart into eeBuffer.
int ReadEe(CUnitLink& chan);
// Writes rangeLength bytes of eeBuffer to EE address rangeStart.
int WriteEe(CUnitLink& chan);
