#pragma once
// What the bootloader's first answers say: the GET_HW_T reply (memory top,
// family and, for the non-AVR families, the whole unit description) and the
// six-byte boot head of AVR units.

#include <cstdint>

#include "core/device_head.h"

constexpr int HW_ANSWER_SIZE = 14;
constexpr int BOOT_HEAD_SIZE = 6;

// Sets flashTop and family from a GET_HW_T reply; for dsPIC, SH-2 and SAMC
// units also blVersion, bootPages, hwKey, customer, procCode, flashBlocks,
// procSubtype and deviceId. Returns 1 for an empty reply (nothing set), else 0.
int DecodeHwAnswer(TDeviceHead& head, const uint8_t* reply, int length);

// The family a reply selects: AVR unless its byte 8 names another maker.
int FamilyOfHwAnswer(const uint8_t* reply, int length);

// blVersion, bootPages, hwKey, customer and procCode from the AVR boot head
// (the 6 bytes at flashTop + 250).
void DecodeBootHead(TDeviceHead& head, const uint8_t bootHead[BOOT_HEAD_SIZE]);
