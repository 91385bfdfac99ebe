/*
 * Keeps one constant row of facts per processor family and returns a reference to the matching
 * row, falling back to the AVR row for unknown numbers as FamilyOf does. The rows live for the
 * whole program, so callers may keep the returned reference.
 */
#include "device/family/family_traits.h"

namespace {

// The largest 32-bit value, so as a highest allowed address it excludes no extended address.
constexpr uint32_t kAnyAddress = 0xFFFFFFFFu;
// Extended addresses of 1 MiB and above cannot belong to an AVR or a dsPIC.
constexpr uint32_t kBelowOneMebibyte = 0x100000;

// AVR is the only row that reads its details from a boot head instead of the hardware answer,
// keeps a calibration, and names its processor by code alone.
constexpr TFamilyTraits kAvr = {
    .family = FAMILY_AVR,
    .name = "AVR",
    .fuseBytesShown = 4,
    .fuseBytesKept = 8,
    .hasProcessorSubtype = false,
    .keepsCalibration = true,
    .namesTunnelCommandSet = false,
    .hasRevisedCommands = false,
    .programStart = 0,
    .usesTableWords = false,
    .hasNote = true,
    .addressWidth = 0,
    .imageAddressLimit = kBelowOneMebibyte,
    .reportsInHwAnswer = false,
    .keepsItsRate = false,
    .announcesUploadBeforePages = true,
    .firstPageHoldsBootVector = false,
    .pageReadWaitMs = 0,
    .hasLockStep = true,
};

// dsPIC alone keeps its announced rate, has page 0 hold the boot vector, and has no note.
constexpr TFamilyTraits kDspic = {
    .family = FAMILY_DSPIC,
    .name = "dsPIC",
    .fuseBytesShown = 16,
    .fuseBytesKept = 16,
    .hasProcessorSubtype = true,
    .keepsCalibration = false,
    .namesTunnelCommandSet = true,
    .hasRevisedCommands = false,
    .programStart = 0,
    .usesTableWords = true,
    .hasNote = false,
    .addressWidth = 0,
    .imageAddressLimit = kBelowOneMebibyte,
    .reportsInHwAnswer = true,
    .keepsItsRate = true,
    .announcesUploadBeforePages = true,
    .firstPageHoldsBootVector = true,
    .pageReadWaitMs = 0,
    .hasLockStep = false,  // dsPIC fuses are not set by the bootloader
};

// SH-2 sends fixed 4-byte addresses and uses kReadWaitSh2Page ms as its page read wait; its images
// may use any address.
constexpr TFamilyTraits kSh2 = {
    .family = FAMILY_SH2,
    .name = "SH-2",
    .fuseBytesShown = 1,
    .fuseBytesKept = 1,
    .hasProcessorSubtype = true,
    .keepsCalibration = false,
    .namesTunnelCommandSet = true,
    .hasRevisedCommands = true,
    .programStart = 0,
    .usesTableWords = true,
    .hasNote = true,
    .addressWidth = 4,
    .imageAddressLimit = kAnyAddress,
    .reportsInHwAnswer = true,
    .keepsItsRate = false,
    .announcesUploadBeforePages = true,
    .firstPageHoldsBootVector = false,
    .pageReadWaitMs = kReadWaitSh2Page,
    .hasLockStep = false,  // an SH-2 has no fuses to lock
};

// SAMC images start at SAMC_PROGRAM_START, above the bootloader, table and note.
constexpr TFamilyTraits kSamc = {
    .family = FAMILY_SAMC,
    .name = "SAMC",
    .fuseBytesShown = 9,
    .fuseBytesKept = 9,
    .hasProcessorSubtype = true,
    .keepsCalibration = false,
    .namesTunnelCommandSet = true,
    .hasRevisedCommands = true,
    .programStart = SAMC_PROGRAM_START,
    .usesTableWords = false,
    .hasNote = true,
    .addressWidth = 0,
    .imageAddressLimit = kAnyAddress,
    .reportsInHwAnswer = true,
    .keepsItsRate = false,
    .announcesUploadBeforePages = false,  // announced with the run mark instead
    .firstPageHoldsBootVector = false,
    .pageReadWaitMs = 0,
    .hasLockStep = true,
};

}  // namespace

const TFamilyTraits& TraitsOf(int family) {
  switch (family) {
    case FAMILY_DSPIC: return kDspic;
    case FAMILY_SH2: return kSh2;
    case FAMILY_SAMC: return kSamc;
    default: return kAvr;
  }
}

// Example: a flash top of 0xFFFF needs 2 address bytes; 0x10000 or above needs 3.
int AddressWidthOfFlashTop(int flashTop) { return flashTop >= 0x10000 ? 3 : 2; }
