#pragma once
// Numbers typed by the operator ("0x3FFF", "255", "0b1010"): every character
// that is no digit of the current base is skipped, "x" switches to base 16
// and "b" (while still decimal) to base 2.

#include <cstdint>
#include <string>

// A text without any digit gives 0.
int32_t ParseNumber(const std::string& text);
