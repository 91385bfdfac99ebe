/*
 * Decides what a unit can address from its family traits and flash top, and which part of an
 * EEPROM request the memory table allows. Byte access checks the table first and the address
 * second.
 */
#include "device/address_range.h"

#include "device/ee_memory.h"
#include "device/family/family_traits.h"

int SetAddressWidth(const TDeviceHead& head) {
  const int width = TraitsOf(head.family).addressWidth;
  // A family whose traits give width 0 takes its width from the flash top instead.
  return width != 0 ? width : AddressWidthOfFlashTop(head.flashTop);
}

TFrameShape FrameShapeOf(const TDeviceHead& head) {
  return {SetAddressWidth(head), TraitsOf(head.family).firstPageHoldsBootVector};
}

// A width of 2 gives 1 << 16 = 65536, so 0x10005 is unreachable. The 64-bit shift also holds the
// 4-byte SH-2 case.
std::uint64_t AddressSpaceEnd(const TDeviceHead& head) { return std::uint64_t{1} << (8 * SetAddressWidth(head)); }

bool UnitCanAddress(const TDeviceHead& head, long long address) {
  return address >= 0 && static_cast<std::uint64_t>(address) < AddressSpaceEnd(head);
}

TByteAccessVerdict DecideByteAccess(const TDeviceHead& head, const TMemoryTable& table, long long address) {
  if (!OffersByteAccess(table)) return TByteAccessVerdict::NotOffered;
  if (!UnitCanAddress(head, address)) return TByteAccessVerdict::Unreachable;
  return TByteAccessVerdict::Ok;
}

TEeRange DecideEeRange(const TMemoryTable& table, long long from, long long to) {
  TEeRange range;
  range.eeSize = table.eeSize;
  // The checks run in this order: a reversed range is reported before the table is asked anything.
  if (to < from) {
    range.verdict = TEeRangeVerdict::Reversed;
  } else if (!(table.eeAccess & EE_ACCESS_TRANSFER)) {
    range.verdict = TEeRangeVerdict::NoTransfer;
  } else if (!OffersEeTransfer(table)) {
    range.verdict = TEeRangeVerdict::NoTwiRegisters;
  } else if (from < 0 || from >= table.eeSize) {
    range.verdict = TEeRangeVerdict::StartBeyond;
  } else {
    range.start = static_cast<int>(from);
    // With eeSize 512, the range 500..600 gives end 512 and length 12. The range 500..505 gives
    // length 6.
    const long long end = to < table.eeSize ? to + 1 : table.eeSize;
    range.length = static_cast<int>(end - from);
  }
  return range;
}
