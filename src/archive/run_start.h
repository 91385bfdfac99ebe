#pragma once
// The start mode of this run and its payload, decided once at start-up from
// the archive appended to the program's own file (startup_decision.h) and only
// read afterwards, by the front ends. Lower layers never read it: they are
// handed the mode, or the firmware source it implies.

#include <filesystem>

#include "device/start_modes.h"
#include "image/firmware_source.h"

int GetStartMode();

// The name of the archive entry that holds the firmware to upload (at most 52
// characters, empty when none was accepted) and the version mark of the
// updater or of the normal program (7 characters, or empty).
const char* GetIncludedHexName();
const char* GetBuildMark();

// Set by the start-up decision (and by tests), before any worker thread runs.
// `payloadDirectory` is the archive directory the entries were found in.
void SetStartMode(int mode);
void SetStartPayload(const char* includedHexName, const char* buildMark, const char* payloadDirectory = "");

// The updater's own firmware: a fresh uncompressed copy of the included entry
// from the program-wide archive (no text when it cannot be read).
TFirmwareSource IncludedFirmware();

// What an upload writes in this start mode: the included entry in the special
// modes, otherwise the file the operator chose.
TFirmwareSource FirmwareForUpload(const std::filesystem::path& chosenFile);
