#pragma once
// The head read: everything the tool learns about a connected unit before it
// does anything else with it. It asks the bootloader for its hardware type,
// decides the family, reads the boot head or hardware answer, the HW table, the
// note and the fuses, derives the memory layout, sizes the channel's memory
// image for the unit, compares an AVR bootloader with its reference files and
// moves a high-speed unit to 115200 baud. Everything lands in `chan.Head()`.
//
// Runs on the worker thread as the first step of every job that reads the
// head. Results: 0 done; 1 communication failure or an empty or corrupted HW
// table (with the reason in the trace; the job retries); 3 the AVR bootloader
// does not match its reference files.

#include <cstdint>
#include <filesystem>

class CUnitLink;

enum : int { HEAD_OK = 0, HEAD_FAILED = 1, HEAD_BOOTLOADER_MISMATCH = 3 };

int ReadHead(CUnitLink& chan);
int ReadHeadAvr(CUnitLink& chan, int flashTop);
int ReadHeadDspic(CUnitLink& chan, int flashTop);
int ReadHeadSh2(CUnitLink& chan, int flashTop);
int ReadHeadSamc(CUnitLink& chan, int flashTop);

// n bytes at `address` through the unit's page buffer; 0, or 1 at the first
// failing command (a short answer counts as a failure).
int ReadBlock(CUnitLink& chan, uint32_t address, uint8_t* out, int n);

// Finds the flash page size of a processor the tables do not know, by how many
// leading bytes a page reload restores in the bootloader's buffer. 0 with
// head.pageSize set, 1 on failure.
int ProbePageSize(CUnitLink& chan);

// The reference comparison of the head read, with the program's HEX reader;
// the reference bootloaders (0x<key>-*.hex) are looked for in TESTBL beside
// the running program and in the settings directory.
bool VerifyUnitBootloader(const CUnitLink& chan);
