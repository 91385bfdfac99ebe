// The upload's lock step: what it locks is the family's own (an AVR's boot
// lock bits; nothing on the others).

#include "device/family/unit_family.h"
#include "device/programming.h"
#include "link/zek_chan.h"

int LockProcessor(CZEKchan& chan) { return FamilyOf(chan.head).LockProcessor(chan); }
