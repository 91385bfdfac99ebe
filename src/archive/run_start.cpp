#include "archive/run_start.h"

TFirmwareSource IncludedFirmware(const TRunStart& start, CQaven& archive) {
  // The start-up looked for the entry in a lone "QAVEN" directory when there
  // was one; the read follows it there rather than failing on the root.
  return TFirmwareSource::Included(start.includedHexName,
                                   archive.ReadFile(start.payloadDirectory.c_str(), start.includedHexName.c_str()));
}

TFirmwareSource FirmwareForUpload(const TRunStart& start, CQaven& archive, const std::filesystem::path& chosenFile) {
  if (start.mode != START_NORMAL) return IncludedFirmware(start, archive);
  return TFirmwareSource(chosenFile);
}
