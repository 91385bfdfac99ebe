#pragma once
// The small part of Intel HEX the simulator needs: loading firmware into a
// unit's flash and writing the flash out when zeksim ends.

#include <cstdint>
#include <string>
#include <vector>

// Reads records 00, 01, 02 and 04 into flash (bytes outside it are an error).
// 0 on success, else 1 with the reason in error.
int LoadHexIntoFlash(const std::string& path, std::vector<uint8_t>& flash, std::string& error);
// Writes flash as Intel HEX, 16 bytes a record, leaving out records that hold
// only 0xFF. 0 on success, 1 when the file cannot be written.
int WriteFlashAsHex(const std::string& path, const std::vector<uint8_t>& flash);
