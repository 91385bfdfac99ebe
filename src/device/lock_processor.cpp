// The upload's lock step: what it locks is the family's own (an AVR's boot
// lock bits; nothing on the others).

#include "device/family/family_of.h"
#include "device/programming.h"
#include "link/unit_link.h"

TOpResult LockProcessor(CUnitLink& chan) { return FamilyOf(chan.Head()).LockProcessor(chan); }
