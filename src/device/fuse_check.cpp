/*
 * Picks the family from the head and forwards fuse handling to it, so callers need no family
 * object.
 */
#include "device/fuse_check.h"

#include "device/family/family_of.h"

int FuseBytesKept(int family) { return TraitsOf(family).fuseBytesKept; }

void ApplyFuseReply(TDeviceHead& head, const uint8_t* reply, int length) {
  FamilyOf(head).ApplyFuseReply(head, reply, length);
}

void DecodeFuses(TDeviceHead& head) { FamilyOf(head).DecodeFuses(head); }
