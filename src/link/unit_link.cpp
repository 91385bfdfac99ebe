#include "link/unit_link.h"

#include <cstdarg>
#include <cstdio>

TFrameResult CUnitLink::Command(uint8_t what) {
  const uint8_t zero = 0;
  return SendData(what, 1, &zero);
}

TFrameResult CUnitLink::CommandByte(uint8_t what, uint8_t value) { return SendData(what, 1, &value); }

TFrameResult CUnitLink::CommandWord(uint8_t what, uint32_t value) {
  const uint8_t d[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return SendData(what, 2, d);
}

TFrameResult CUnitLink::Command24(uint8_t what, uint32_t value) {
  const uint8_t d[3] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16)};
  return SendData(what, 3, d);
}

void CUnitLink::FormatTrace(const char* format, ...) {
  char text[kTextSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  SetTrace(text);
}
