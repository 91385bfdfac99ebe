/*
 * Forwards the layout and the family flags to the unit's family, and tests a page against the
 * bootloader's protected window.
 */
#include "device/memory_layout.h"

#include "device/family/family_of.h"

void ComputeLayout(TDeviceHead& head) { FamilyOf(head).ComputeLayout(head); }

bool PageInBootArea(const TDeviceHead& head, uint32_t address, int pageSize) {
  // A page size of zero or less counts as one byte, and the 64-bit sum cannot overflow near the
  // top of the address space.
  const uint64_t end = static_cast<uint64_t>(address) + static_cast<uint64_t>(pageSize > 0 ? pageSize : 1);
  // With protectLow 0x7000, a 128-byte page at 0x6F80 ends at 0x7000 and stays outside.
  return end > head.protectLow && address <= head.protectHigh;
}

int ProgramStartOf(int family) { return TraitsOf(family).programStart; }

bool UsesTableWords(int family) { return TraitsOf(family).usesTableWords; }

bool HasNote(int family) { return TraitsOf(family).hasNote; }
