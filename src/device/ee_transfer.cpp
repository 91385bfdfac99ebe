// EE transfers: the checks every transfer shares and the choice of the way.

#include "device/ee_transfer.h"

#include <algorithm>
#include <cstdio>

#include "device/ee_memory.h"
#include "device/ee_transfer_ways.h"
#include "link/unit_link.h"

namespace {

// 0 when the transfer may start; the job's length is then cut to the EEPROM
// and to the EE buffer, so no length reaches outside either.
int PrepareTransfer(CUnitLink& chan) {
  if ((EvaluateMemory(chan) & EE_ACCESS_TRANSFER) == 0) {
    chan.SetTrace("<EE transfer not offered by this unit>");
    return 1;
  }
  const TMemoryTable& table = chan.MemoryTable();
  const TJobRange range = chan.JobRange();
  if (range.start < 0 || range.start >= table.eeSize) {
    chan.FormatTrace("<EE address 0x%x outside the EE of 0x%x bytes>", static_cast<unsigned>(range.start),
                     static_cast<unsigned>(table.eeSize));
    return 1;
  }
  if (range.length <= 0) {
    chan.FormatTrace("<EE range of %i bytes is empty>", range.length);
    return 1;
  }
  chan.CutJobLength(std::min({range.length, table.eeSize - range.start, kEeBufferSize}));
  if (IsTwiKind(table.eeKind) && !table.twiKnown) {
    chan.FormatTrace("<EE refused: no TWI registers known for processor 0x%02x>",
                     static_cast<unsigned>(table.processorId));
    return 2;
  }
  return 0;
}

}  // namespace

int EvaluateMemory(CUnitLink& chan) { return EvaluateMemory(chan.Head(), chan.Connected(), chan.MemoryTable()); }

int ReadEe(CUnitLink& chan) {
  const int r = PrepareTransfer(chan);
  if (r != 0) return r;
  return chan.MemoryTable().eeKind == EE_KIND_DIRECT ? ReadEeDirect(chan) : ReadEeTwi(chan);
}

int WriteEe(CUnitLink& chan) {
  const int r = PrepareTransfer(chan);
  if (r != 0) return r;
  return chan.MemoryTable().eeKind == EE_KIND_DIRECT ? WriteEeDirect(chan) : WriteEeTwi(chan);
}
