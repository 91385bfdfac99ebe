#pragma once
// The head read: everything the tool learns about a connected unit before it
// does anything else with it. It asks the bootloader for its hardware type,
// learns the family from the answer, probes for a relay, and hands the rest
// to the family (unit_family.h, ReadHead): the boot head or hardware answer,
// the HW table, the note, the fuses, the memory layout, the image sized for
// the unit, the reference comparison of an AVR bootloader and the rate the
// unit can follow. Everything lands in `chan.Head()`.
//
// Runs on the worker thread as the first step of every job that reads the
// head. kDone; kCommFailure for a communication failure or an empty or
// corrupted HW table (with the reason in the trace; the job retries);
// kBootloaderMismatch when the AVR bootloader does not match its reference
// files.

#include "device/device_ops.h"
#include "device/head_steps.h"

class CJobContext;

TOpResult ReadHead(CJobContext& chan);
