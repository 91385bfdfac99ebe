#pragma once
// What the checks before an upload compare, in words for the box that asks:
// the unit's hardware key and name, customer and firmware version, against
// the file's name, customer letter and version, and the names a file for this
// unit must carry. An operator who answers a question sees what it is about.

#include <string>

#include "image/firmware_source.h"
#include "core/device_head.h"

// Three lines: "Unit: ...", "File: ...", "Files for this unit are named with: ...".
std::string UploadComparison(TDeviceHead head, const TFirmwareSource& firmware);
