#pragma once
// The family of a unit: the only place that turns a family number into its
// behaviour. An unknown number reads as AVR, as the hardware answer of a unit
// without a family byte does. Nothing the families themselves stand on
// includes this.

#include "device/family/unit_family.h"

const CUnitFamily& FamilyOf(int family);
inline const CUnitFamily& FamilyOf(const TDeviceHead& head) { return FamilyOf(head.family); }
