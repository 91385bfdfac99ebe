#pragma once
// Where a unit keeps its bootloader, HW table and note, how far the firmware
// image reaches and which window a direct write must not touch, per family.

#include "device/family/family_traits.h"
#include "core/device_head.h"

// Fills bootStart, tableAddress, noteAddress, imageLimit, protectLow and
// protectHigh from family, flashTop, bootPages, flashBlocks and procCode.
void ComputeLayout(TDeviceHead& head);

// True when the page at `address` reaches into the bootloader's window
// (protectLow..protectHigh). The host never erases or writes such a page: a
// unit that does not guard itself would lose its bootloader and be lost.
bool PageInBootArea(const TDeviceHead& head, uint32_t address, int pageSize);

// First address of the firmware image (the image's programStart).
int ProgramStartOf(int family);

// dsPIC and SH-2 units keep the HW table as 44 bytes of words.
bool UsesTableWords(int family);

// dsPIC units keep no note.
bool HasNote(int family);
