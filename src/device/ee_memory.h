#pragma once
// Which EEPROM a unit carries and how the tool may reach it, from its hardware
// key, processor and command set.

#include <string>

#include "core/device_head.h"
#include "link/memory_table.h"

// The TWI registers of a processor id; false when the processor has none.
bool FindTwiRegisters(int processorId, TTwiRegisters* registers);

// Fills eeAccess, eeKind, eeSize, processorId, the TWI registers and the BIN
// length limit; nothing is offered unless the link is connected, the table is
// valid and the firmware is correct or empty. Returns eeAccess.
int EvaluateMemory(const TDeviceHead& head, bool connected, TMemoryTable& table);

// What the window offers and the CLI accepts, from the same table: LD/ST of
// single bytes, and EE transfers (a TWI EEPROM only on a processor whose
// registers are known: without them no transfer can reach it).
bool OffersByteAccess(const TMemoryTable& table);
bool OffersEeTransfer(const TMemoryTable& table);

// The TWI port value of a kind: 0x30 for kind 2, 0x03 for kinds 1 and 4.
int TwiPortValue(int eeKind);
bool IsTwiKind(int eeKind);

// "EE:%ikB (TWI)" and its siblings with eeSize / 1024, as the operator sees the EEPROM.
std::string FormatEeInfo(int eeKind, int eeSize);
