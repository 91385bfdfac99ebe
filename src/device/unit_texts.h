#pragma once
// The display texts of what a unit keeps about its firmware: serial number,
// version mark and time of the last programming. Each gives "none" for an
// unset value. The formats are kept as they stand: operators copy them onto
// labels and service reports, and scripts match them.

#include <array>
#include <cstdint>
#include <string>

#include "device/version_mark.h"

using TSerialNumber = std::array<uint8_t, 8>;

// yymmdd-hhmmss-SSSrr: date and time of the first programming, station number, random byte.
std::string FormatSerial(const TSerialNumber& serial);
// yymmddx followed by '_', or by '+' for a '+' version.
std::string FormatMark(const TVersionMark& mark);
// dd.mm.yyyy-hh:mm:ss in local time; "error" when the time cannot be converted.
std::string FormatTime(uint32_t seconds);
