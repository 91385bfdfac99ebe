// EE transfers: the checks every transfer shares and the choice of the way.

#include "device/ee_transfer.h"

#include <algorithm>
#include <cstdio>

#include "device/ee_memory.h"
#include "device/ee_transfer_ways.h"
#include "device/job_context.h"

namespace {

// kDone when the transfer may start; the job's length is then cut to the
// EEPROM and to the EE buffer, so no length reaches outside either.
TEeResult PrepareTransfer(CJobContext& chan) {
  if ((EvaluateMemory(chan) & EE_ACCESS_TRANSFER) == 0) {
    chan.Link().SetTrace("<EE transfer not offered by this unit>");
    return TEeResult::kNotPossible;
  }
  const TMemoryTable& table = chan.MemoryTable();
  const TJobRange range = chan.JobRange();
  if (range.start < 0 || range.start >= table.eeSize) {
    chan.Link().FormatTrace("<EE address 0x%x outside the EE of 0x%x bytes>", static_cast<unsigned>(range.start),
                            static_cast<unsigned>(table.eeSize));
    return TEeResult::kNotPossible;
  }
  if (range.length <= 0) {
    chan.Link().FormatTrace("<EE range of %i bytes is empty>", range.length);
    return TEeResult::kNotPossible;
  }
  chan.CutJobLength(std::min({range.length, table.eeSize - range.start, kEeBufferSize}));
  if (IsTwiKind(table.eeKind) && !table.twiKnown) {
    chan.Link().FormatTrace("<EE refused: no TWI registers known for processor 0x%02x>",
                            static_cast<unsigned>(table.processorId));
    return TEeResult::kNoTwiRegisters;
  }
  return TEeResult::kDone;
}

}  // namespace

int EvaluateMemory(CJobContext& chan) { return EvaluateMemory(chan.Head(), chan.Connected(), chan.MemoryTable()); }

TEeResult ReadEe(CJobContext& chan) {
  const TEeResult r = PrepareTransfer(chan);
  if (r != TEeResult::kDone) return r;
  return chan.MemoryTable().eeKind == EE_KIND_DIRECT ? ReadEeDirect(chan) : ReadEeTwi(chan);
}

TEeResult WriteEe(CJobContext& chan) {
  const TEeResult r = PrepareTransfer(chan);
  if (r != TEeResult::kDone) return r;
  return chan.MemoryTable().eeKind == EE_KIND_DIRECT ? WriteEeDirect(chan) : WriteEeTwi(chan);
}
