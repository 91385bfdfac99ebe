#pragma once
// What the upload and download phases do on the unit, per processor family.
// The job engine owns the phase order, the retries and the operator texts;
// these operations talk to the unit through the link and count the step's
// progress (SetStepProgress) in the units that the device layer also gives the engine as
// step weights (device_operations.h).
//
// Results: 0 done (also when a stop request cut a page loop short), 1 a
// communication failure (the engine retries the phase), 2 a failure without
// retry (the channel was not prepared by a head read), VerifyPages also -1 for
// a page that differs from the image.

#include "device/host_sources.h"

class CUnitLink;

// Clears the run mark before any page is touched, so that an upload broken
// off later leaves the unit in its bootloader.
int LockBootSign(CUnitLink& chan);
// Writes the image's pages from programStart to its end.
int UploadPages(CUnitLink& chan);
// Reads the pages back and compares them with the image (BASIC units only).
int VerifyPages(CUnitLink& chan);
// Programs the AVR boot lock bits.
int LockProcessor(CUnitLink& chan);
// Writes the HW table (run mark, serial number, time, version mark) and the note.
int FinishBoot(CUnitLink& chan, const THostSources& sources);
// Reads the application area into the channel's image.
int DownloadPages(CUnitLink& chan);

// The SH-2 bytes the unit keeps for itself: its reset vector in bytes 0-7 and
// the HW table words at 0xFD4.
constexpr int SH2_TABLE_ADDRESS = 0xFD4;
constexpr int SH2_TABLE_PAGE_END = 0x1000;
