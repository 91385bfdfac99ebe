#pragma once
// How a firmware file name is matched against a unit: the hardware names it
// must contain, the customer letter before the extension, and the names that
// mark a bootloader instead of a firmware.

// Results of MatchHexName; they are also the flag bits of IdentifyHardware.
enum : int {
  NAME_OLDER = 1,
  NAME_WRONG_CUSTOMER = 2,
  NAME_WRONG_HARDWARE = 4,
  NAME_BOOTLOADER = 8,
};

// Customer code of a name ending in "_C" before its extension: '0'..'9' -> 0..9,
// letters of either case -> 200..225; -1 without such an ending.
int CustomerOfName(const char* name);

// 0 match, 2 customer mismatch, 4 no listed hardware name, 8 bootloader.
// `list` holds names separated by ';'; no list matches everything.
int MatchHexName(const char* name, const char* list, int customer);

// MatchHexName with the bootloader test looking at `bootloaderTestText`
// instead of the name (the whole path while the name is its last component).
int MatchHexNameWithPath(const char* name, const char* bootloaderTestText, const char* list, int customer);

// The path names a bootloader ("\bootloader" or "\bl128w", any case, either separator).
bool NamesBootloader(const char* path);

// The text after the last backslash or slash of a path (the whole path without one).
const char* LastPathComponent(const char* path);
