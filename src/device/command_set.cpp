/*
 * Turns a bootloader's version byte into a bitmask of command-set levels, using the family's
 * traits, and names that mask.
 */
#include "device/command_set.h"

#include "device/family/family_traits.h"
#include "core/device_head.h"

int CommandSetLevel(uint8_t blVersion, int family) {
  // ADVANCED requires the low two bits to be exactly 2.
  int level = (blVersion & 3) == 2 ? LEVEL_ADVANCED : 0;
  const bool revised = TraitsOf(family).hasRevisedCommands;
  // REV replaces ADVANCED instead of being added to it. For example, 58 on a revised family gives
  // ADVANCED, then REV, HS (bit 3) and TUNNEL (58 ≥ 48).
  if (revised && blVersion > 18) level = LEVEL_REV;
  if (blVersion & 8) level |= LEVEL_HS;
  if (revised && blVersion >= 48) level |= LEVEL_TUNNEL;
  return level;
}

const char* CommandSetName(int level, int family) {
  switch (level) {
    case 0: return "BASIC";
    case LEVEL_ADVANCED: return "ADVANCED";
    case LEVEL_REV: return "ADVANCED REV";
    case LEVEL_ADVANCED | LEVEL_HS: return "ADVANCED HS";
    case LEVEL_REV | LEVEL_HS: return "ADVANCED REV HS";
    // The full mask is named only for families whose traits name the tunnel.
    case LEVEL_REV | LEVEL_HS | LEVEL_TUNNEL: return TraitsOf(family).namesTunnelCommandSet ? "ADVANCED REV HS+TUNNEL" : "unknown";
    default: return "unknown";
  }
}
