#pragma once
// The special updater builder: a copy of the running program with an archive
// appended that carries one firmware file and a marker entry with the
// builder's version mark. Started, the copy runs as an updater that can only
// program that firmware.

#include <cstdint>
#include <string>

#include "core/device_head.h"

// Where the builder's messages go; the window shows them in message boxes and
// its status line, the CLI prints them.
class IUpdaterReport {
 public:
  virtual ~IUpdaterReport() = default;
  // A problem found before the archive is written; the build ends.
  virtual void ShowMessageBox(const char* text, const char* caption, int icon) = 0;
  virtual void ClearInfo(int level) = 0;
  // The final outcome for the status line (colour 0xRRGGBB, hold in ticks, priority).
  virtual void SetInfo(const char* text, uint32_t colour, int hold, int priority) = 0;
  // The hardware the firmware suits, one "0x%04x(%s) " item per key; shown
  // after a successful build.
  virtual void ShowAcceptanceList(const char* list) = 0;
};

struct TUpdaterInputs {
  std::string executablePath;  // the running program's own file
  std::string hexPath;         // the firmware to carry
  std::string buildMark;       // the running program's version mark; empty refuses
};

// The updater's file name for a firmware path.
std::string UpdaterOutputPath(const std::string& hexPath);

// Builds the updater. `head` receives the hardware names of the last key tried,
// as the checks of a connected unit would leave them. 0 when the updater was
// created, 1 when the build failed (the reason went to `report`).
int CreateUpdater(const TUpdaterInputs& inputs, TDeviceHead& head, IUpdaterReport& report);
