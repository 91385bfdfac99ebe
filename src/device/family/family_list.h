#pragma once
// The family objects, for the factory only.

#include "device/family/unit_family.h"

const CUnitFamily& AvrFamily();
const CUnitFamily& DspicFamily();
const CUnitFamily& Sh2Family();
const CUnitFamily& SamcFamily();
