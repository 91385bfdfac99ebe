#pragma once
// The comparison of an AVR unit's bootloader with the reference bootloaders
// kept beside the program (TESTBL/0x<key>-*.hex): any matching file lets the
// unit pass, and so does a key without reference files; only mismatches
// without a match fail it. Reading a reference file is plugged in by the
// caller, who owns the HEX reader.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/device_head.h"

// Fills `image` (already sized and 0xFF) from the file; 0 on success, any
// other value when the file cannot be opened or parsed.
using TReferenceReader = std::function<int(const std::filesystem::path& file, std::vector<uint8_t>& image)>;

// The TESTBL directory beside the running program.
std::filesystem::path DefaultReferenceDirectory();

// Every directory the reference files are looked for in: TESTBL beside the
// running program (what an installation ships) and TESTBL in the settings
// directory, where a user of an installed copy can add files.
std::vector<std::filesystem::path> DefaultReferenceDirectories();

// The reference files of a hardware key in `directory`, in name order.
std::vector<std::filesystem::path> ReferenceFiles(const std::filesystem::path& directory, uint16_t hwKey);

// 1 the file's bootloader area equals bootImage, 0 it differs, -1 unreadable.
int CompareBootloaderFile(const TDeviceHead& head, const std::filesystem::path& file, const TReferenceReader& reader);

// true: passed; false: at least one reference file differs and none matches.
bool VerifyBootloader(const TDeviceHead& head, const std::filesystem::path& directory, const TReferenceReader& reader);
// The same over the files of several directories together.
bool VerifyBootloader(const TDeviceHead& head, const std::vector<std::filesystem::path>& directories,
                      const TReferenceReader& reader);

// Units programmed with a correct firmware before 2018 skip the comparison.
bool SkipsBootloaderCheck(const TDeviceHead& head);
