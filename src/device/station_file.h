#pragma once
// The station file marks a service or production PC: "PC<n>" gives the
// station number written into new serial numbers, the line "LAMP_QUIVER" alone
// switches the test features on. It lives in the configuration directory as
// test_tavrel.txt.

#include <cstddef>
#include <cstdint>
#include <filesystem>

std::filesystem::path StationFilePath();

// 0 no file or nothing found, 1..249 the station number, 250 the keyword
// alone, 251 a station number out of range.
uint8_t ReadStationNumber();
uint8_t ReadStationNumberFrom(const std::filesystem::path& file);
// The same rules applied to the text of such a file.
uint8_t StationNumberOfText(const char* text, size_t length);
