/*
 * Decodes the bootloader's first replies into the device head. The GET_HW_T reply gives the flash
 * top and, through byte 8, the family. For families whose traits report in the hardware answer,
 * its fourteen bytes fill the rest of the head. AVR units get those fields from the six-byte boot
 * head instead. Words are read little-endian.
 */
#include "device/head_answer.h"

#include <algorithm>
#include <cstring>

#include "device/family/family_traits.h"

namespace {

constexpr int kFamilyByte = 8;

uint16_t Word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// The family byte's ranges; anything else is an AVR.
struct TFamilyRange {
  uint8_t first, last;
  int family;
};
constexpr TFamilyRange kFamilyRanges[] = {
    {0x60, 0x7F, FAMILY_DSPIC},
    {0x80, 0x9F, FAMILY_SH2},
    {0xA0, 0xAF, FAMILY_SAMC},
};

}  // namespace

int FamilyOfHwAnswer(const uint8_t* reply, int length) {
  // Byte 8 exists only from nine bytes on; shorter replies count as AVR.
  if (length <= kFamilyByte) return FAMILY_AVR;
  const uint8_t type = reply[kFamilyByte];
  for (const TFamilyRange& range : kFamilyRanges) {
    if (type >= range.first && type <= range.last) return range.family;
  }
  return FAMILY_AVR;
}

int DecodeHwAnswer(TDeviceHead& head, const uint8_t* reply, int length) {
  if (length < 1) return 1;
  // A one-byte reply counts 512-byte steps plus 256, so 0x3F gives 32512; a longer one gives its
  // first word times 256.
  head.flashTop = length == 1 ? reply[0] * 512 + 256 : Word(reply) * 256;
  head.family = FamilyOfHwAnswer(reply, length);
  if (!TraitsOf(head.family).reportsInHwAnswer) return 0;

  // A short answer leaves zeros rather than bytes from beyond the reply.
  uint8_t a[HW_ANSWER_SIZE] = {};
  std::memcpy(a, reply, static_cast<size_t>(std::min(length, HW_ANSWER_SIZE)));
  head.flashBlocks = Word(a);
  head.blVersion = a[2];
  head.bootPages = a[3];
  head.hwKey = Word(a + 4);
  head.customer = a[7];
  head.procCode = a[8];
  head.procSubtype = a[9];
  head.deviceId = Word(a + 10);
  return 0;
}

void DecodeBootHead(TDeviceHead& head, const uint8_t b[BOOT_HEAD_SIZE]) {
  head.blVersion = b[0];
  head.bootPages = b[1];
  head.hwKey = Word(b + 2);
  head.customer = b[4];
  head.procCode = b[5];
}
