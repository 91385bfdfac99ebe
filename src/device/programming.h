#pragma once
// What the upload and download phases do on the unit, per processor family.
// The job engine owns the phase order, the retries and the operator texts;
// these operations talk to the unit through the link and count the step's
// progress (SetStepProgress) in the units that the device layer also gives the engine as
// step weights (device_operations.h).
//
// Results: kDone (also when a stop request cut a page loop short),
// kCommFailure (the engine retries the phase), kFailed without retry (the
// channel was not prepared by a head read), VerifyPages also kMismatch for a
// page that differs from the image.

#include "device/device_ops.h"
#include "device/host_sources.h"

class CJobContext;

// Clears the run mark before any page is touched, so that an upload broken
// off later leaves the unit in its bootloader.
TOpResult LockBootSign(CJobContext& chan);
// Writes the image's pages from programStart to its end.
TOpResult UploadPages(CJobContext& chan);
// Reads the pages back and compares them with the image.
TOpResult VerifyPages(CJobContext& chan);
// Programs the AVR boot lock bits.
TOpResult LockProcessor(CJobContext& chan);
// Writes the HW table (run mark, serial number, time, version mark) and the note.
TOpResult FinishBoot(CJobContext& chan, const THostSources& sources);
// Reads the application area into the channel's image.
TOpResult DownloadPages(CJobContext& chan);
