// EE transfers: the checks every transfer shares and the choice of the way.

#include "device/ee_transfer.h"

#include <algorithm>
#include <cstdio>

#include "device/ee_memory.h"
#include "device/ee_transfer_ways.h"
#include "link/link_session.h"

namespace {

// 0 when the transfer may start; rangeLength is then cut to the EEPROM and
// to eeBuffer, so no length reaches outside either.
int PrepareTransfer(CLinkSession& chan) {
  if ((EvaluateMemory(chan) & EE_ACCESS_TRANSFER) == 0) {
    std::snprintf(chan.traceText, sizeof chan.traceText, "<EE transfer not offered by this unit>");
    return 1;
  }
  const TMemoryTable& table = chan.memoryTable;
  if (chan.rangeStart < 0 || chan.rangeStart >= table.eeSize) {
    std::snprintf(chan.traceText, sizeof chan.traceText, "<EE address 0x%x outside the EE of 0x%x bytes>",
                  static_cast<unsigned>(chan.rangeStart), static_cast<unsigned>(table.eeSize));
    return 1;
  }
  if (chan.rangeLength <= 0) {
    std::snprintf(chan.traceText, sizeof chan.traceText, "<EE range of %i bytes is empty>", chan.rangeLength);
    return 1;
  }
  chan.rangeLength = std::min({chan.rangeLength, table.eeSize - chan.rangeStart, kEeBufferSize});
  if (IsTwiKind(table.eeKind) && !table.twiKnown) {
    std::snprintf(chan.traceText, sizeof chan.traceText, "<EE refused: no TWI registers known for processor 0x%02x>",
                  static_cast<unsigned>(table.processorId));
    return 2;
  }
  return 0;
}

}  // namespace

int EvaluateMemory(CLinkSession& chan) { return EvaluateMemory(chan.head, chan.Connected(), chan.memoryTable); }

int ReadEe(CLinkSession& chan) {
  const int r = PrepareTransfer(chan);
  if (r != 0) return r;
  return chan.memoryTable.eeKind == EE_KIND_DIRECT ? ReadEeDirect(chan) : ReadEeTwi(chan);
}

int WriteEe(CLinkSession& chan) {
  const int r = PrepareTransfer(chan);
  if (r != 0) return r;
  return chan.memoryTable.eeKind == EE_KIND_DIRECT ? WriteEeDirect(chan) : WriteEeTwi(chan);
}
