#pragma once
// LD and ST refuse what the window would not let the operator do (a unit
// whose memory table offers no LD/ST) and an address the unit's SET_ADR cannot
// carry, before they send anything: the bootloader would take its low bytes
// and reach another address.

#include <cstdio>
#include <optional>
#include <string>

#include "cli/cli_session.h"
#include "device/address_range.h"
#include "device/ee_memory.h"
#include "device/ee_transfer.h"

inline std::optional<TExitCode> RefuseByteAccess(CCliSession& session, long long address) {
  const TDeviceHead head = session.Chan().HeadSnapshot();
  TMemoryTable memory = session.Chan().MemoryTableSnapshot();
  EvaluateMemory(head, session.Chan().Connected(), memory);
  const TByteAccessVerdict verdict = DecideByteAccess(head, memory, address);
  if (verdict == TByteAccessVerdict::Ok) return std::nullopt;
  if (verdict == TByteAccessVerdict::NotOffered) return session.Refuse("the unit offers no single-byte LD/ST");
  char problem[128];
  std::snprintf(problem, sizeof problem, "address 0x%llx is beyond what the unit can address (0..0x%llx)", address,
                static_cast<unsigned long long>(AddressSpaceEnd(head) - 1));
  return session.Usage(problem);
}
