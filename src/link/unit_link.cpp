#include "link/unit_link.h"

#include <cstdarg>
#include <cstdio>

void CUnitLink::FormatTrace(const char* format, ...) {
  char text[kTextSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  SetTrace(text);
}
