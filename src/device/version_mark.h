#pragma once
// The version mark a firmware carries: letter (bit 7 = '+' version), day,
// month, year - 2000. 0xFF in any byte means "no mark". File names start with
// it (yymmddx followed by '_' or '+'); the unit keeps the mark of its firmware
// in its HW table.

#include <array>
#include <cstdint>

using TVersionMark = std::array<uint8_t, 4>;

enum : int { MARK_LETTER = 0, MARK_DAY = 1, MARK_MONTH = 2, MARK_YEAR = 3 };
constexpr uint8_t MARK_PLUS_BIT = 0x80;
// The letter code of a mark taken from a file's date instead of its name.
constexpr uint8_t MARK_FILE_DATE_LETTER = 0x40;

constexpr TVersionMark kNoMark = {0xFF, 0xFF, 0xFF, 0xFF};

bool IsNoMark(const TVersionMark& mark);  // all four bytes 0xFF

// The last-write date of a file as a mark (letter 0x40, UTC); no mark when
// the file cannot be opened or its date does not fit a mark.
TVersionMark FileDateMark(const char* path);

// Reads yymmddx[+] from the start of `text`; `fallback` when the text does not
// start with a valid mark.
TVersionMark MarkOfText(const char* text, const TVersionMark& fallback);

// What a firmware without a mark in its name falls back on: the last-write
// date of a file on disk, or nothing (the firmware entry an updater carries
// has no date of its own, and a file of the same name nearby is not it).
enum class TDateFallback { FILE_DATE, NONE };

// The mark of a firmware file: from `text` when it has at least 7 characters,
// else from the file's name; when neither holds a mark, the file's last-write
// date (letter 0x40) with TDateFallback::FILE_DATE, otherwise no mark.
TVersionMark MarkOfFile(const char* path, const char* text, TDateFallback fallback = TDateFallback::FILE_DATE);

// 1 if a is newer, -1 if older, 0 if equal. A marked byte beats an unmarked one.
int CompareMarks(const TVersionMark& a, const TVersionMark& b);
