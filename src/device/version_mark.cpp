/*
 * Reads, makes and compares the four-byte version marks of firmware. A mark comes from the start
 * of a text or file name, or from a file's modification date, and marks compare by date, then by
 * letter.
 */
#include "device/version_mark.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "device/firmware_name.h"

bool IsNoMark(const TVersionMark& mark) {
  return mark[0] == 0xFF && mark[1] == 0xFF && mark[2] == 0xFF && mark[3] == 0xFF;
}

namespace {

// One two-digit field read the way "%i" reads it, after a leading '0' is
// dropped so that "08" is eight and not an octal stop.
bool ReadPair(const char* pair, int* value) {
  char field[3] = {pair[0], pair[1], '\0'};
  // MarkOfText checks for 7 characters first, so both bytes exist. "00" becomes "0" and reads as
  // 0.
  const char* start = field[0] == '0' ? field + 1 : field;
  return std::sscanf(start, "%i", value) == 1;
}

}  // namespace

TVersionMark FileDateMark(const char* path) {
  TVersionMark mark = kNoMark;
  FILE* file = std::fopen(path, "rb");
  if (!file) return mark;
  struct stat info {};
  const bool known = fstat(fileno(file), &info) == 0;
  std::fclose(file);
  if (!known) return mark;
  std::tm date{};
  const std::time_t written = info.st_mtime;
  if (!gmtime_r(&written, &date)) return mark;
  const int year = date.tm_year + 1900 - 2000;
  // A year of 255 would be 0xFF, the no-mark byte, so only the years 2000 to 2254 fit.
  if (year < 0 || year > 254) return mark;  // outside what a byte of the mark can say
  mark = {MARK_FILE_DATE_LETTER, static_cast<uint8_t>(date.tm_mday), static_cast<uint8_t>(date.tm_mon + 1),
          static_cast<uint8_t>(year)};
  return mark;
}

TVersionMark MarkOfText(const char* text, const TVersionMark& fallback) {
  if (!text || std::strlen(text) < 7) return fallback;
  int year = 0, month = 0, day = 0;
  if (!ReadPair(text, &year) || !ReadPair(text + 2, &month) || !ReadPair(text + 4, &day)) return fallback;
  // For example, "240315B+" gives year 24, month 3, day 15 and letter 'B' with the plus bit, which
  // is {0xC2,15,3,24}. Years below 06 are rejected.
  if (year < 6 || month < 1 || month > 12 || day < 1 || day > 31) return fallback;
  uint8_t letter = static_cast<uint8_t>(text[6]);
  // Letters start at 'A', so a mark read from text never carries the file-date letter 0x40.
  if (letter < 0x41) return fallback;
  if (text[7] == '+') letter |= MARK_PLUS_BIT;
  return {letter, static_cast<uint8_t>(day), static_cast<uint8_t>(month), static_cast<uint8_t>(year)};
}

TVersionMark MarkOfFile(const char* path, const char* text, TDateFallback fallback) {
  // Computed first, because it is the fallback of both text reads below.
  const TVersionMark dated = path && fallback == TDateFallback::FILE_DATE ? FileDateMark(path) : kNoMark;
  if (text && std::strlen(text) >= 7) return MarkOfText(text, dated);
  if (!path) return dated;
  std::string name(LastPathComponent(path));
  if (name.size() > 599) name.resize(599);
  return MarkOfText(name.c_str(), dated);
}

int CompareMarks(const TVersionMark& a, const TVersionMark& b) {
  for (int i = 0; i < 4; ++i) {
    // The first byte, in letter, day, month, year order, where only one side is 0xFF decides the
    // result.
    if (a[i] == 0xFF && b[i] != 0xFF) return -1;
    if (a[i] != 0xFF && b[i] == 0xFF) return 1;
  }
  // The letter keeps its plus bit, so 'B+' (0xC2) ranks above 'C' (0x43).
  for (int i : {MARK_YEAR, MARK_MONTH, MARK_DAY, MARK_LETTER}) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}
