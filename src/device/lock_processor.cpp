// The upload's lock step: what it locks is the family's own (an AVR's boot
// lock bits; nothing on the others).

#include "device/family/unit_family.h"
#include "device/programming.h"
#include "link/link_session.h"

int LockProcessor(CLinkSession& chan) { return FamilyOf(chan.head).LockProcessor(chan); }
