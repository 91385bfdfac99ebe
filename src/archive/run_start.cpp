#include "archive/run_start.h"

#include <atomic>
#include <cstdio>

#include "archive/program_archive.h"

namespace {
// Written once at start-up before any worker runs, read by the front end after.
std::atomic<int> startMode{START_NORMAL};
char includedHexName[53];
char buildMark[8];
char payloadDirectory[8];
}  // namespace

int GetStartMode() { return startMode.load(std::memory_order_acquire); }
void SetStartMode(int mode) { startMode.store(mode, std::memory_order_release); }

const char* GetIncludedHexName() { return includedHexName; }
const char* GetBuildMark() { return buildMark; }

void SetStartPayload(const char* hexName, const char* mark, const char* directory) {
  std::snprintf(includedHexName, sizeof(includedHexName), "%s", hexName ? hexName : "");
  std::snprintf(buildMark, sizeof(buildMark), "%s", mark ? mark : "");
  std::snprintf(payloadDirectory, sizeof(payloadDirectory), "%s", directory ? directory : "");
}

TFirmwareSource IncludedFirmware() {
  // The start-up looked for the entry in a lone "QAVEN" directory when there
  // was one; the read follows it there rather than failing on the root.
  return TFirmwareSource::Included(includedHexName, ProgramArchive().ReadFile(payloadDirectory, includedHexName));
}

TFirmwareSource FirmwareForUpload(const std::filesystem::path& chosenFile) {
  if (GetStartMode() != START_NORMAL) return IncludedFirmware();
  return TFirmwareSource(chosenFile);
}
