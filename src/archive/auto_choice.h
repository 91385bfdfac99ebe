#pragma once
// AUTO mode's whole choice for one connected unit: where its firmware lies,
// which file of it is the one, and whether AUTO mode uploads it by itself.
// The window shows the choice; `rizavazi-cli upload --auto DIR` uploads it.

#include <filesystem>
#include <string>

#include "device/auto_database.h"
#include "device/auto_search.h"
#include "device/firmware_directory.h"
#include "core/device_head.h"

struct TAutoChoice {
  TAutoPlace place;
  TAutoSearch search;   // filled when the place has a directory
  std::string shown;    // the window's file field: the chosen path or why there is none
  std::string file;     // the chosen file; empty when none
  bool uploadWanted = false;  // AUTO mode's rule for an upload of its own
  std::string why;      // one line for the operator: which file and why, or why none
};

TAutoChoice ChooseAutoFirmware(const TDeviceHead& head, const TAutoDirectorySetting& configured,
                               const std::filesystem::path& defaultRoot, bool shareUnreachable,
                               const TDirectoryReader& reader, bool autoUpload);

// The setting of `rizavazi-cli upload --auto DIR`: DIR for every key.
TAutoDirectorySetting EveryKeyIn(const std::string& directory);
