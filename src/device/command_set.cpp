#include "device/command_set.h"

#include "link/device_head.h"

namespace {

bool HasRevisedCommands(int family) { return family == FAMILY_SH2 || family == FAMILY_SAMC; }

}  // namespace

int CommandSetLevel(uint8_t blVersion, int family) {
  int level = (blVersion & 3) == 2 ? LEVEL_ADVANCED : 0;
  if (HasRevisedCommands(family) && blVersion > 18) level = LEVEL_REV;
  if (blVersion & 8) level |= LEVEL_HS;
  if (HasRevisedCommands(family) && blVersion >= 48) level |= LEVEL_TUNNEL;
  return level;
}

const char* CommandSetName(int level, int family) {
  switch (level) {
    case 0: return "BASIC";
    case LEVEL_ADVANCED: return "ADVANCED";
    case LEVEL_REV: return "ADVANCED REV";
    case LEVEL_ADVANCED | LEVEL_HS: return "ADVANCED HS";
    case LEVEL_REV | LEVEL_HS: return "ADVANCED REV HS";
    case LEVEL_REV | LEVEL_HS | LEVEL_TUNNEL: return family == FAMILY_AVR ? "unknown" : "ADVANCED REV HS+TUNNEL";
    default: return "unknown";
  }
}
