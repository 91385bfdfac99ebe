#pragma once
// How this run of the program started, decided once at start-up from the
// archive appended to the program's own file: the full service tool, a special
// updater, or the fuse tester. Lower layers read it (the HEX reader takes its
// text from the included entry in the special modes; file dates are not read
// there), the start-up decision sets it.

enum TStartMode : int { START_NORMAL = 0, START_UPDATER = 1, START_FUSE_TESTER = 2 };

int GetStartMode();
void SetStartMode(int mode);

// The payload found at start-up, set together with the mode and never changed
// afterwards: the name of the archive entry that holds the firmware to upload
// (at most 52 characters, empty when none was accepted) and the version mark of
// the updater or of the normal program (7 characters, or empty).
const char* GetIncludedHexName();
const char* GetBuildMark();
void SetStartPayload(const char* includedHexName, const char* buildMark);
