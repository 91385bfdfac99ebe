#pragma once
// The EEPROM range of ee-read and ee-write as the window's ER and EW buttons
// take it: from..to inclusive, cut at the end of the unit's EEPROM.

#include <string>

#include "device/ee_transfer.h"
#include "link/memory_table.h"
#include "link/zek_chan.h"

// The length to post, or -1 with `problem` set when nothing is to be posted.
inline int EeRangeLength(CZEKchan& chan, long long from, long long to, bool forWrite, std::string& problem) {
  EvaluateMemory(chan);
  const TMemoryTable& t = chan.memoryTable;
  if (!(t.eeAccess & EE_ACCESS_TRANSFER)) {
    problem = "the unit offers no EEPROM transfer";
    return -1;
  }
  long long length = to - from + 1;
  if (forWrite && from >= t.eeSize) {
    problem = "the start lies beyond the unit's EEPROM of " + std::to_string(t.eeSize) + " bytes";
    return -1;
  }
  if (from + length > t.eeSize) length = t.eeSize - from;
  if (!forWrite && length < 0) {
    problem = "the start lies beyond the unit's EEPROM of " + std::to_string(t.eeSize) + " bytes";
    return -1;
  }
  return static_cast<int>(length);
}
