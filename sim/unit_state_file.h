#pragma once
// A unit's memories on disk, so that what a host programmed survives a run of
// zeksim and can be inspected: flash, data space, serial EEPROM, direct EEPROM
// and fuses, in one binary file ("ZEKSIMS1", then each block as a 32-bit
// little-endian length followed by its bytes).

#include <string>

#include "unit_image.h"

int SaveUnitState(const std::string& path, const TUnitImage& image);
// 0 on success; 1 when the file cannot be read or does not fit the unit
// (another flash size), with the reason in error. The image is unchanged then.
int LoadUnitState(const std::string& path, TUnitImage& image, std::string& error);
