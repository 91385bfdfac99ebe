#pragma once
// LD and ST refuse an address the unit's SET_ADR cannot carry before they send
// it: the bootloader would take its low bytes and reach another address.

#include <cstdio>
#include <optional>
#include <string>

#include "cli/cli_session.h"
#include "device/address_range.h"

inline std::optional<TExitCode> RefuseUnreachableAddress(CCliSession& session, long long address) {
  const TDeviceHead& head = session.Chan().head;
  if (UnitCanAddress(head, address)) return std::nullopt;
  char problem[128];
  std::snprintf(problem, sizeof problem, "address 0x%llx is beyond what the unit can address (0..0x%llx)", address,
                static_cast<unsigned long long>(AddressSpaceEnd(head) - 1));
  return session.Usage(problem);
}
