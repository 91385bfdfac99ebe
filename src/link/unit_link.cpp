/*
 * The argument helpers all pass through CommandArgument into SendData. FormatTrace formats into a
 * fixed buffer and hands the text to SetTrace.
 */
#include "link/unit_link.h"

#include <cstdarg>
#include <cstdio>

TFrameResult CUnitLink::SendArgument(uint8_t what, uint32_t value, int width) {
  const TCommandArgument argument = CommandArgument(value, width);
  return SendData(what, argument.width, argument.bytes);
}

// Command still sends one zero byte, because CommandArgument never makes a width below 1.
TFrameResult CUnitLink::Command(uint8_t what) { return SendArgument(what, 0, 1); }
TFrameResult CUnitLink::CommandByte(uint8_t what, uint8_t value) { return SendArgument(what, value, 1); }
TFrameResult CUnitLink::CommandWord(uint8_t what, uint32_t value) { return SendArgument(what, value, 2); }
TFrameResult CUnitLink::Command24(uint8_t what, uint32_t value) { return SendArgument(what, value, 3); }

void CUnitLink::FormatTrace(const char* format, ...) {
  char text[kTextSize];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts longer text and always ends it with a terminator.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  SetTrace(text);
}
