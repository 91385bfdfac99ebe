#include "device/memory_layout.h"

#include "device/family/unit_family.h"

void ComputeLayout(TDeviceHead& head) { FamilyOf(head).ComputeLayout(head); }

bool PageInBootArea(const TDeviceHead& head, uint32_t address, int pageSize) {
  const uint64_t end = static_cast<uint64_t>(address) + static_cast<uint64_t>(pageSize > 0 ? pageSize : 1);
  return end > head.protectLow && address <= head.protectHigh;
}

int ProgramStartOf(int family) { return FamilyOf(family).ProgramStart(); }

bool UsesTableWords(int family) { return FamilyOf(family).UsesTableWords(); }

bool HasNote(int family) { return FamilyOf(family).HasNote(); }
