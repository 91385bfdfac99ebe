/*
 * Turns a unit's stored serial number, version mark and programming time into display strings.
 */
#include "device/unit_texts.h"

#include <cstdio>
#include <ctime>

std::string FormatSerial(const TSerialNumber& b) {
  if (b[7] == 0xFF) return "none";
  char text[64];
  // The bytes print from b[7] down. With b[7]=24, b[6]=3, b[5]=15, b[4]=14, b[3]=30, b[2]=0,
  // b[1]=12 and b[0]=0x5A, the text is 240315-143000-0125a.
  std::snprintf(text, sizeof text, "%02i%02i%02i-%02i%02i%02i-%03i%02x", b[7], b[6], b[5], b[4], b[3], b[2], b[1],
                b[0]);
  return text;
}

std::string FormatMark(const TVersionMark& m) {
  // Only the year byte decides "none". The letter prints without its plus bit, and that bit picks
  // '+' or '_'.
  if (m[MARK_YEAR] == 0xFF) return "none";
  char text[32];
  const bool plus = (m[MARK_LETTER] & MARK_PLUS_BIT) != 0;
  std::snprintf(text, sizeof text, plus ? "%02i%02i%02i%c+" : "%02i%02i%02i%c_", m[MARK_YEAR], m[MARK_MONTH],
                m[MARK_DAY], m[MARK_LETTER] & 0x7F);
  return text;
}

std::string FormatTime(uint32_t seconds) {
  if (seconds == 0xFFFFFFFFu) return "none";
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return "error";
  char text[64];
  std::snprintf(text, sizeof text, "%02i.%02i.%02i-%02i:%02i:%02i", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}
