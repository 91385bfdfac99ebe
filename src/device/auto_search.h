#pragma once
// AUTO mode's decisions: which file of a unit's firmware directory is the one
// to show (the newest that suits the unit), what the operator is warned of
// when several suit it, and whether the shown file is later than the unit's
// firmware so that it is uploaded by itself. The window only shows the result.

#include <string>
#include <vector>

#include "device/firmware_directory.h"
#include "device/version_mark.h"
#include "core/device_head.h"

// Texts of the file field in AUTO mode.
inline constexpr char kAutoDetecting[] = "...automatic detection of actual version...";
inline constexpr char kAutoNotListed[] = "...ignition not in automatic database...";
inline constexpr char kAutoNotFound[] = "...not found HEX in specified dir..";

// The warning lists the marks of at most this many suitable files.
constexpr int kAutoMaxCandidates = 8;

struct TAutoSearch {
  bool unreachable = false;  // the directory is missing now, or was missing before in this run
  std::string shown;         // the file field's text: the chosen path or why there is none
  std::string chosen;        // the search result kept for leaving AUTO mode; empty when unreachable
  int count = 0;             // suitable files found
  std::vector<std::string> candidates;  // yymmddx of the newest kAutoMaxCandidates of them, newest first
  std::vector<std::string> unmarked;    // names of files that would suit but carry no valid mark: never taken
  std::string warning;       // the box when more than one suits, else empty
};

// Searches `directory` (ending in '/') for files named "*<name>*.<extension>"
// for each name of `nameList` (names separated by ';'), keeps those that
// MatchHexName accepts for `customer` and whose names start with a valid
// version mark, and chooses the newest by mark; of two with one mark the first
// in directory order stays. A file without a mark is never chosen: its date
// says when it was copied, not which firmware it is. `shareUnreachable` is the
// run's memory of a missing directory: once set, no directory is searched.
TAutoSearch SearchFirmwareDirectory(const std::string& directory, const char* nameList, const char* extension,
                                    int customer, bool shareUnreachable, const TDirectoryReader& reader);

// "...Directory %s not accesible, ..." for a missing directory.
std::string AutoUnreachableText(const std::string& directory);

// Whether AUTO mode asks for the upload of a file of `fileMark` to the unit of
// `head`: the file carries a mark, the operator allows automatic uploads, and
// the unit does not already run a sound firmware of the same or a later mark.
bool AutoUploadWanted(const TVersionMark& fileMark, const TDeviceHead& head, bool autoUpload);
