#pragma once
// The start mode of this run and its payload, decided once at start-up from
// the archive appended to the program's own file (startup_decision.h) and only
// read afterwards, by the front ends, which hold it in their core context.
// Lower layers never read it: they are handed the mode, or the firmware source
// it implies.

#include <filesystem>
#include <string>

#include "archive/qaven.h"
#include "device/start_modes.h"
#include "image/firmware_source.h"

struct TRunStart {
  int mode = START_NORMAL;
  // The name of the archive entry that holds the firmware to upload (at most
  // 52 characters, empty when none was accepted) and the version mark of the
  // updater or of the normal program (7 characters, or empty).
  std::string includedHexName;
  std::string buildMark;
  // The archive directory the entries were found in: "" (the root) or "QAVEN".
  std::string payloadDirectory;
};

// The updater's own firmware: a fresh uncompressed copy of the included entry
// from `archive`, the one appended to the program (no text when it cannot be
// read).
TFirmwareSource IncludedFirmware(const TRunStart& start, CQaven& archive);

// What an upload writes in this start mode: the included entry in the special
// modes, otherwise the file the operator chose.
TFirmwareSource FirmwareForUpload(const TRunStart& start, CQaven& archive, const std::filesystem::path& chosenFile);
