/*
 * Maps AVR lock-bit pairs to mode numbers through four-entry tables indexed by the low two bits,
 * and prints a fuse byte bit by bit.
 */
#include "device/fuse_texts.h"

#include <cstdio>

int BootLockMode(int bits) {
  static const int kModes[4] = {3, 4, 2, 1};  // 00, 01, 10, 11
  return kModes[bits & 3];
}

int LockMode(int bits) {
  static const int kModes[4] = {3, 0, 2, 1};
  return kModes[bits & 3];
}

std::string FormatFuseByte(uint8_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%i%i%i%i_%i%i%i%i  ", (v >> 7) & 1, (v >> 6) & 1, (v >> 5) & 1, (v >> 4) & 1,
                (v >> 3) & 1, (v >> 2) & 1, (v >> 1) & 1, v & 1);
  return text;
}
