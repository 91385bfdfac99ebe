/*
 * Turns a family number into its single static family object; unknown numbers fall back to AVR.
 */
#include "device/family/family_of.h"

#include "device/family/family_list.h"

const CUnitFamily& FamilyOf(int family) {
  switch (family) {
    case FAMILY_DSPIC: return DspicFamily();
    case FAMILY_SH2: return Sh2Family();
    case FAMILY_SAMC: return SamcFamily();
    default: return AvrFamily();
  }
}
