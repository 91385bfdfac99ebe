#pragma once
// The command set a bootloader offers, from its version byte. Level 0 (BASIC)
// has no fuse reading and no boot lock, and its uploads are verified by
// reading the pages back.

#include <cstdint>

// LEVEL_* bits; REV and TUNNEL exist only on SH-2 and SAMC units.
int CommandSetLevel(uint8_t blVersion, int family);

// "BASIC", "ADVANCED", ... as the operator sees the level; AVR units know no
// tunnel, so their level 14 is "unknown".
const char* CommandSetName(int level, int family);
