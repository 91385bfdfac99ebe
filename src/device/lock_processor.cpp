// The upload's lock step: what it locks is the family's own (an AVR's boot
// lock bits; nothing on the others).

#include "device/family/family_of.h"
#include "device/job_context.h"
#include "device/programming.h"

TOpResult LockProcessor(CJobContext& chan) { return FamilyOf(chan.Head()).LockProcessor(chan); }
