#pragma once
// How fuse bytes read on screen. The formats are kept as they stand (bit 7
// first, the underscore between the nibbles, the trailing blanks): operators
// compare them by eye with their fuse sheets, and scripts parse them.

#include <cstdint>
#include <string>

// The AVR lock-bit protection modes of a bit pair.
int BootLockMode(int bits);
int LockMode(int bits);
// "%i%i%i%i_%i%i%i%i  ", bit 7 first.
std::string FormatFuseByte(uint8_t value);
