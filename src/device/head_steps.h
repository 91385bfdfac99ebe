#pragma once
// The pieces every family's head read is made of (unit_family.h, ReadHead):
// block reads through the page buffer, the page-size probe, the HW table and
// note, the fuses, the image sized for the unit and the rate it can follow.
// Each answers kDone or kCommFailure with the reason in the trace.

#include <cstdint>

#include "device/device_ops.h"
#include "link/frame_result.h"

class CUnitFamily;
class CJobContext;

// A request asked again after a lost or garbled answer, three times in all:
// the head read only reads.
TFrameResult AskAgain(CJobContext& chan, uint8_t what);

// n bytes at `address` through the unit's page buffer; kCommFailure at the
// first failing command (a short answer counts as a failure).
TOpResult ReadBlock(CJobContext& chan, uint32_t address, uint8_t* out, int n);

// The trace of an answer shorter than asked for; kCommFailure.
TOpResult ShortAnswer(CJobContext& chan, int got, int wanted);

// Finds the flash page size of a processor the tables do not know, by how many
// leading bytes a page reload restores in the bootloader's buffer. kDone with
// head.pageSize set.
TOpResult ProbePageSize(CJobContext& chan);

// A table state other than valid ends the head read with its reason.
TOpResult RejectTable(CJobContext& chan, int tableState);

// The non-AVR families report everything in their hardware answer; only its
// plausibility is checked, then the command set and the layout follow.
TOpResult AcceptHwAnswer(CJobContext& chan, const CUnitFamily& family);

// The 48 table bytes and the 128 note bytes at the layout's addresses.
TOpResult ReadTableAndNote(CJobContext& chan);
// The table kept as 44 bytes of words.
TOpResult ReadTableWords(CJobContext& chan);
// The 128 note bytes at the layout's note address.
TOpResult ReadNote(CJobContext& chan);

// Processor, hardware names, page size (probed when the table has none) and
// the firmware's state from the HW table.
TOpResult IdentifyUnit(CJobContext& chan);

// The channel's memory image as large as the unit's application area, with
// the page map at the unit's page size.
void SizeImage(CJobContext& chan, int programStart);

// The fuse bytes, decoded by the family; BASIC units cannot read them.
TOpResult ReadFuses(CJobContext& chan, const CUnitFamily& family);

// The end of a head read that succeeded: a unit with the high-speed bit
// follows the host to a faster line (115200, or the rate the operator chose);
// the channel tells the operator when a chosen rate is not reached.
void FollowUnitRate(CJobContext& chan);
