#pragma once
// The unit the checks before an upload were made for, as the job that
// follows compares it and as the operator reads it.

#include <string>

#include "core/device_head.h"
#include "link/head_identity.h"

// "HW key <key>, serial <serial>, <processor>, bootloader <version and
// command set>": the words of the panel that tell one unit from another,
// short enough for the job's detail line.
std::string DescribeUnit(const TDeviceHead& head);
TCheckedUnit CheckedUnitOf(const TDeviceHead& head);
