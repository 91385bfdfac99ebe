#pragma once
// Small pieces the programming operations share.

#include <cstdint>

#include "link/frame_result.h"
#include "link/sleep_ms.h"

class CJobContext;

// The SH-2's flash commit answers late.
constexpr int kReadWaitSh2Special = 1500;

// True when the channel holds what a head read prepares for the page loops:
// a page size and an image buffer of the application area.
bool ImageReady(const CJobContext& chan);

// Progress units the job engine gives one page: written, erased, read back.
int WrittenPageUnits(int pageSize);
int ErasedPageUnits();
int ReadPageUnits(int pageSize);

// SND_SPEC with the read wait an SH-2 needs for its flash commit.
TFrameResult SendSpecialSlow(CJobContext& chan, uint8_t code);
